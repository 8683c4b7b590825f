// Entity.cpp -- drawable objects: defaults, planes, cubes, drawing and teardown.
#include "Entity.h"

#include <btBulletDynamicsCommon.h>

#include "App/App.h"
#include "App/PhysicsWorld.h"
#include "Mesh.h"
#include "Stats.h"

namespace {

// In x, y, z, w order with w = 1, this quaternion is no rotation.
const D3DXQUATERNION IdentityRotation = {0.0f, 0.0f, 0.0f, 1.0f};

// AddMeshToStats adds the same two fields that RemoveEntityFromStats subtracts. The counters
// balance only while the entity keeps the same mesh.
void AddMeshToStats(const Mesh* mesh) {
    if (!gStats) return;
    gStats->triangleCount += static_cast<std::int32_t>(mesh->data.primitiveCount);
    gStats->vertexCount += static_cast<std::int32_t>(mesh->data.vertexCount);
}

void AddBodyToStats() {
    if (gStats) gStats->rigidBodyCount += 1;
}

// Makes the entity's body from shape; the body takes the shape. If that fails the shape
// is freed and the counters lose what the entity had added so far.
void CreateEntityBody(Entity* entity, btCollisionShape* shape, std::int16_t group, float mass) {
    BodyDesc desc;
    desc.shape = shape;
    desc.group = group;
    // The body's mask takes in every group, so it can collide with ground, cubes and cores alike.
    desc.mask = AllGroupsMask;
    desc.mass = mass;
    desc.position[0] = entity->position.x;
    desc.position[1] = entity->position.y;
    desc.position[2] = entity->position.z;
    desc.rotation = entity->rotation;
    try {
        entity->body = CreatePhysicsBody(gDynamicsWorld, desc);
    } catch (...) {
        delete shape;
        RemoveEntityFromStats(entity);
        entity->mesh = nullptr;
        throw;
    }
    // The body is counted only after it exists. The rigid body also gets a pointer back to its
    // entity.
    AddBodyToStats();
    entity->body->rigidBody->setUserPointer(entity);
}

}  // namespace

void InitEntityDefaults(Entity* entity) {
    // The defaults are the origin, no rotation, size 1 and opaque white.
    InitEntity(entity, D3DXVECTOR4{0.0f, 0.0f, 0.0f, 0.0f}, IdentityRotation, 1.0f, Color{1.0f, 1.0f, 1.0f, 1.0f});
}

void InitEntity(Entity* entity, const D3DXVECTOR4& position, const D3DXQUATERNION& rotation, float size,
                const Color& color) {
    // Mesh and body are overwritten without being freed, so this suits only a record that owns
    // neither yet.
    entity->mesh = nullptr;
    entity->body = nullptr;
    D3DXMatrixIdentity(&entity->scaleMatrix);
    D3DXMatrixIdentity(&entity->rotationMatrix);
    D3DXMatrixIdentity(&entity->translationMatrix);
    entity->position = position;
    entity->rotation = rotation;
    entity->size = size;
    entity->color = color;
}

Entity* InitPlaneEntity(Entity* entity, const D3DXVECTOR4& position, float size, const Color& color) {
    InitEntity(entity, position, IdentityRotation, size, color);
    // The plane lies at y = 1 in the body's frame: one unit above the entity's position.
    btCollisionShape* shape = new btStaticPlaneShape(btVector3(0, 1, 0), 1);
    // A mass of 0 makes the Bullet body static, so the ground never moves.
    CreateEntityBody(entity, shape, GroundGroup, 0.0f);
    return entity;
}

Entity* InitCubeEntity(Entity* entity, const D3DXVECTOR4& position, float size, const Color& color,
                       std::int16_t group) {
    InitEntity(entity, position, IdentityRotation, size, color);
    // Without the shared cube mesh, the cube still gets a body but draws nothing, because
    // RenderEntity returns on a null mesh.
    if (gCubeMesh) {
        entity->mesh = gCubeMesh;
        AddMeshToStats(gCubeMesh);
    }
    btCollisionShape* shape = nullptr;
    // If allocating the shape throws, the mesh counts added just above are taken back before the
    // exception goes on.
    try {
        const btScalar half = size / 2;
        shape = new btBoxShape(btVector3(half, half, half));
    } catch (...) {
        RemoveEntityFromStats(entity);
        entity->mesh = nullptr;
        throw;
    }
    // The mass grows with volume: a cube of size 2 weighs 8.
    CreateEntityBody(entity, shape, group, size * size * size);
    return entity;
}

void RenderEntity(Entity* entity) {
    Mesh* mesh = entity->mesh;
    if (!mesh) return;

    D3DXMatrixScaling(&entity->scaleMatrix, entity->size, entity->size, entity->size);
    float x, y, z;
    // With a body, the pose comes from the body's motion state. Without one, the stored position
    // is used with no rotation, and entity->rotation is not read.
    if (entity->body) {
        btTransform transform;
        entity->body->motionState->getWorldTransform(transform);
        btQuaternion q;
        transform.getBasis().getRotation(q);
        const D3DXQUATERNION rotation = {q.x(), q.y(), q.z(), q.w()};
        D3DXMatrixRotationQuaternion(&entity->rotationMatrix, &rotation);
        const btVector3& origin = transform.getOrigin();
        x = origin.x();
        y = origin.y();
        z = origin.z();
    } else {
        D3DXMatrixIdentity(&entity->rotationMatrix);
        x = entity->position.x;
        y = entity->position.y;
        z = entity->position.z;
    }
    D3DXMatrixTranslation(&entity->translationMatrix, x, y, z);

    const Color& c = entity->color;
    if (gDevice) {
        D3DMATERIAL9 material = {};
        material.Diffuse = D3DCOLORVALUE{c.r, c.g, c.b, c.a};
        material.Ambient = material.Diffuse;
        gDevice->SetMaterial(&material);
    }

    // Every cube shares the one cube mesh, so each draw paints the buffer in its own colour.
    if (mesh->vertexBuffer) {
        void* bytes = nullptr;
        if (SUCCEEDED(mesh->vertexBuffer->Lock(0, 0, &bytes, 0))) {
            MeshVertex* vertices = static_cast<MeshVertex*>(bytes);
            // A lock that succeeds but returns no memory paints nothing.
            const unsigned count = bytes ? mesh->data.vertexCount : 0;
            for (unsigned i = 0; i < count; ++i) vertices[i].color = c;
            mesh->vertexBuffer->Unlock();
        }
    }

    D3DXMATRIX world;
    // D3DX multiplies row vectors, so scale, then rotation, then translation: the unit mesh is
    // sized, turned, and then moved to its place.
    D3DXMatrixMultiply(&world, &entity->scaleMatrix, &entity->rotationMatrix);
    D3DXMatrixMultiply(&world, &world, &entity->translationMatrix);
    DrawMesh(mesh, &world);
}

void DestroyEntity(Entity* entity) {
    if (entity->body) DestroyPhysicsBody(entity->body);
    // RemoveEntityFromStats only tests body for null, so it still counts out a body that has just
    // been destroyed. The pointers are cleared only after that.
    RemoveEntityFromStats(entity);
    // Left empty, so that a second destruction changes nothing.
    entity->body = nullptr;
    entity->mesh = nullptr;
}

void DeleteEntity(Entity* entity) {
    // A null entity is ignored.
    if (!entity) return;
    DestroyEntity(entity);
    delete entity;
}

void RemoveEntityFromStats(Entity* entity) {
    if (!gStats) return;
    // Each part is subtracted only if the entity holds it, which mirrors how AddMeshToStats and
    // AddBodyToStats added them.
    if (entity->mesh) {
        gStats->triangleCount -= static_cast<std::int32_t>(entity->mesh->data.primitiveCount);
        gStats->vertexCount -= static_cast<std::int32_t>(entity->mesh->data.vertexCount);
    }
    if (entity->body) gStats->rigidBodyCount -= 1;
}
