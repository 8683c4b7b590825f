// Entity.h -- drawable objects with an optional mesh and an optional rigid body.
#pragma once

#include <cstdint>

#include "Color.h"
#include "D3DX9.h"

struct Mesh;
class btCollisionShape;
class btDefaultMotionState;
class btRigidBody;
class btDiscreteDynamicsWorld;

enum CollisionGroup : std::int16_t {
    GroundGroup = 1,
    CubeGroup = 2,
    CoreGroup = 4,
    AllGroupsMask = 15,
};

struct BodyDesc {
    btCollisionShape* shape;
    std::int16_t group;
    std::int16_t mask;
    float mass;
    float position[3];
    D3DXQUATERNION rotation;
};

struct PhysicsBody {
    btDiscreteDynamicsWorld* world;
    BodyDesc desc;
    btDefaultMotionState* motionState;
    btRigidBody* rigidBody;
};

struct Entity {
    Mesh* mesh;
    PhysicsBody* body;
    D3DXMATRIX scaleMatrix;
    D3DXMATRIX rotationMatrix;
    D3DXMATRIX translationMatrix;
    D3DXVECTOR4 position;
    D3DXQUATERNION rotation;
    float size;
    Color color;
};

void InitEntityDefaults(Entity* entity);
void InitEntity(Entity* entity, const D3DXVECTOR4& position, const D3DXQUATERNION& rotation, float size,
                const Color& color);
Entity* InitPlaneEntity(Entity* entity, const D3DXVECTOR4& position, float size, const Color& color);
Entity* InitCubeEntity(Entity* entity, const D3DXVECTOR4& position, float size, const Color& color,
                       std::int16_t group);
void RenderEntity(Entity* entity);
void DestroyEntity(Entity* entity);
// DestroyEntity, then frees the record (made with new). Only for plain Entity records: a Cube or
// an Asset is destroyed with DestroyEntity and deleted as its own type (Entity has no virtual destructor).
void DeleteEntity(Entity* entity);
void RemoveEntityFromStats(Entity* entity);

PhysicsBody* CreatePhysicsBody(btDiscreteDynamicsWorld* world, const BodyDesc& desc);
void DestroyPhysicsBody(PhysicsBody* body);
