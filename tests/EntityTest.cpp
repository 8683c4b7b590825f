// EntityTest.cpp -- entities and their bodies: counters, shapes, the ground plane, drawing transforms.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <functional>

#include "App/App.h"
#include "App/PhysicsWorld.h"
#include "Graphics/Camera.h"
#include "Graphics/Effect.h"
#include "Graphics/Entity.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "GraphicsFixture.h"

namespace {

// Opaque white and the identity quaternion (x, y, z, w with w = 1), shared by the cases below.
const Color White = {1, 1, 1, 1};
const D3DXQUATERNION Identity = {0, 0, 0, 1};

// A real physics world and a fresh statistics record; gCubeMesh is a cube mesh without device
// objects, which counts like the real one and is never drawn.
class EntityTest : public ::testing::Test {
protected:
    // The physics world is created first so that every entity built in a test finds
    // gDynamicsWorld; gStats starts zeroed, and the real cube mesh pointer is saved and replaced
    // by the headless cube.
    void SetUp() override {
        CreatePhysicsWorld();
        gStats = new Stats{};
        savedCubeMesh = gCubeMesh;
        gCubeMesh = &headlessCube;
    }
    // Undoes SetUp in reverse order, and restores the saved mesh pointer, so a test that sets
    // gCubeMesh to nullptr or to a created mesh leaves no trace.
    void TearDown() override {
        gCubeMesh = savedCubeMesh;
        delete gStats;
        gStats = nullptr;
        DestroyPhysicsWorld();
    }

    // Uses EXPECT rather than ASSERT, so a mismatch reports all three counters and not only the
    // first one that differs.
    void ExpectCounters(int triangles, int vertices, int bodies) {
        EXPECT_EQ(gStats->triangleCount, triangles);
        EXPECT_EQ(gStats->vertexCount, vertices);
        EXPECT_EQ(gStats->rigidBodyCount, bodies);
    }

    // One call per millisecond, so 5.0 seconds gives 5000 calls; Bullet gathers the 1 ms calls and
    // takes one fixed 0.016 s substep whenever enough time has built up, so simulated time follows
    // the seconds asked for.
    void StepSeconds(float seconds) {
        const int steps = static_cast<int>(seconds * 1000);
        for (int i = 0; i < steps; ++i) gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
    }

    // Built from CubeMeshData with null device objects; the cube case shows that it adds 12
    // triangles and 24 vertices, as a drawn cube would.
    Mesh headlessCube{nullptr, CubeMeshData, nullptr};
    Mesh* savedCubeMesh = nullptr;
};

// Each case builds one kind of entity, checks what it adds to the counters, then checks that
// destruction subtracts exactly that and that a repeated destruction subtracts nothing.
TEST_F(EntityTest, EachKindAddsItsCountsAndDestructionTakesThemBack) {
    struct Case {
        const char* name;
        bool cubeMesh;
        std::function<void(Entity*)> make;
        int triangles, vertices, bodies;
    };
    const Case cases[] = {
        {"defaults", true, [](Entity* e) { InitEntityDefaults(e); }, 0, 0, 0},
        {"entity", true, [](Entity* e) { InitEntity(e, {1, 2, 3, 0}, Identity, 5, White); }, 0, 0, 0},
        {"plane", true, [](Entity* e) { InitPlaneEntity(e, {0, -150, 0, 0}, 1000, White); }, 0, 0, 1},
        {"cube", true, [](Entity* e) { InitCubeEntity(e, {0, 0, 0, 0}, 20, White, CubeGroup); }, 12, 24, 1},
        {"cube without mesh", false, [](Entity* e) { InitCubeEntity(e, {0, 0, 0, 0}, 20, White, CubeGroup); },
         0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case clears the mesh pointer; TearDown restores the saved pointer, so this does
        // not leak into other tests.
        gCubeMesh = c.cubeMesh ? &headlessCube : nullptr;
        // Something already counted stays counted.
        *gStats = Stats{};
        // Counts start above zero, so a destruction that zeroed the counters instead of
        // subtracting would fail; the cube case goes 100/200/3 to 112/224/4 and back.
        gStats->triangleCount = 100;
        gStats->vertexCount = 200;
        gStats->rigidBodyCount = 3;

        Entity* entity = new Entity;
        c.make(entity);
        ExpectCounters(100 + c.triangles, 200 + c.vertices, 3 + c.bodies);
        // A mesh is attached exactly when triangles are counted, so the cube without a mesh has a
        // body but no mesh.
        EXPECT_EQ(entity->mesh != nullptr, c.triangles != 0);
        EXPECT_EQ(entity->body != nullptr, c.bodies != 0);

        DestroyEntity(entity);
        ExpectCounters(100, 200, 3);
        DestroyEntity(entity);  // a second destruction changes nothing
        ExpectCounters(100, 200, 3);
        // DestroyEntity releases what the entity holds, not the Entity itself, which is freed
        // here; the world must then hold no collision object.
        delete entity;
        EXPECT_EQ(gDynamicsWorld->getNumCollisionObjects(), 0);
    }
}

TEST_F(EntityTest, RemoveEntityFromStatsTakesBackOnlyTheCounts) {
    Entity entity;
    InitCubeEntity(&entity, {0, 0, 0, 0}, 20, White, CubeGroup);
    // Only the counters go back to zero: the body stays in the world, so the test destroys it
    // itself; the entity lives on the stack.
    RemoveEntityFromStats(&entity);
    ExpectCounters(0, 0, 0);
    EXPECT_EQ(gDynamicsWorld->getNumCollisionObjects(), 1);
    DestroyPhysicsBody(entity.body);
}

TEST_F(EntityTest, CubeBodyHasItsBoxMassGroupAndOwner) {
    const std::int16_t groups[] = {CubeGroup, CoreGroup};
    for (std::int16_t group : groups) {
        SCOPED_TRACE(group);
        Entity* entity = InitCubeEntity(new Entity, {5, 6, 7, 0}, 20, Color{1, 0, 0, 1}, group);
        PhysicsBody* body = entity->body;
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->world, gDynamicsWorld);
        EXPECT_EQ(body->desc.group, group);
        EXPECT_EQ(body->desc.mask, AllGroupsMask);
        // For an edge of 20 the mass is 20 * 20 * 20 = 8000, and Bullet stores its inverse,
        // 1/8000.
        EXPECT_FLOAT_EQ(body->desc.mass, 8000.0f);
        EXPECT_FLOAT_EQ(body->desc.position[1], 6.0f);

        btRigidBody* rigid = body->rigidBody;
        EXPECT_EQ(rigid->getUserPointer(), entity);
        // DISABLE_DEACTIVATION keeps Bullet from putting the body to sleep.
        EXPECT_EQ(rigid->getActivationState(), DISABLE_DEACTIVATION);
        EXPECT_FLOAT_EQ(rigid->getInvMass(), 1.0f / 8000.0f);
        EXPECT_EQ(rigid->getBroadphaseHandle()->m_collisionFilterGroup, group);
        EXPECT_EQ(rigid->getBroadphaseHandle()->m_collisionFilterMask, AllGroupsMask);
        const btVector3 origin = rigid->getCenterOfMassPosition();
        EXPECT_FLOAT_EQ(origin.x(), 5.0f);
        EXPECT_FLOAT_EQ(origin.z(), 7.0f);

        auto* box = static_cast<btBoxShape*>(rigid->getCollisionShape());
        // The type is asserted before the cast box is used for extents.
        ASSERT_EQ(box->getShapeType(), BOX_SHAPE_PROXYTYPE);
        // The box keeps its edge when the drawn size changes.
        entity->size = 40;
        const btVector3 half = box->getHalfExtentsWithMargin();
        EXPECT_FLOAT_EQ(half.x(), 10.0f);
        EXPECT_FLOAT_EQ(half.y(), 10.0f);
        EXPECT_FLOAT_EQ(half.z(), 10.0f);
        DeleteEntity(entity);
    }
}

TEST_F(EntityTest, GroundSurfaceIsOneUnitAboveThePlanePosition) {
    Entity* plane = InitPlaneEntity(new Entity, {0, -150, 0, 0}, 1000, White);
    // Refreshes the bounding boxes so the ray test sees the new body before any simulation step.
    gDynamicsWorld->updateAabbs();

    // A downward ray away from the centre but inside the plane's 1000 extent; it hits at -149, one
    // unit above the plane position of -150.
    btCollisionWorld::ClosestRayResultCallback hit(btVector3(30, 0, -40), btVector3(30, -500, -40));
    gDynamicsWorld->rayTest(hit.m_rayFromWorld, hit.m_rayToWorld, hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_NEAR(hit.m_hitPointWorld.y(), -149.0f, 1e-3f);
    EXPECT_EQ(hit.m_collisionObject->getUserPointer(), plane);
    EXPECT_EQ(static_cast<Entity*>(hit.m_collisionObject->getUserPointer())->body->desc.group, GroundGroup);
    EXPECT_TRUE(static_cast<const btRigidBody*>(hit.m_collisionObject)->isStaticObject());
    DeleteEntity(plane);
}

TEST_F(EntityTest, RestingCubeStaysAwakeAndIsDrawnWhereItsBodyIs) {
    // The ground surface is at -149 and the cube's half edge is 10, so the cube should settle with
    // its centre near -139.
    Entity* ground = InitPlaneEntity(new Entity, {0, -150, 0, 0}, 1000, White);
    Entity* cube = InitCubeEntity(new Entity, {0, -100, 0, 0}, 20, White, CubeGroup);

    StepSeconds(5.0f);  // falls 40 units and lies still for seconds
    btRigidBody* rigid = cube->body->rigidBody;
    // The cube has lain still long enough to sleep, yet it stays active, with almost no velocity.
    EXPECT_EQ(rigid->getActivationState(), DISABLE_DEACTIVATION);
    EXPECT_TRUE(rigid->isActive());
    EXPECT_LT(rigid->getLinearVelocity().length(), 0.5f);

    btTransform transform;
    cube->body->motionState->getWorldTransform(transform);
    EXPECT_NEAR(transform.getOrigin().y(), -139.0f, 0.5f);

    // Turn the body a quarter about y; the drawing follows the motion state, not the record.
    const btQuaternion turn(btVector3(0, 1, 0), 1.5707964f);
    // Only the motion state is changed, not the rigid body's own transform, so the matrices
    // RenderEntity builds must come from the motion state.
    transform.setRotation(turn);
    cube->body->motionState->setWorldTransform(transform);
    RenderEntity(cube);
    // The position field keeps its init value; the translation matrix's fourth row holds the
    // motion state origin.
    EXPECT_FLOAT_EQ(cube->position.y, -100.0f);
    EXPECT_FLOAT_EQ(cube->translationMatrix._41, transform.getOrigin().x());
    EXPECT_FLOAT_EQ(cube->translationMatrix._42, transform.getOrigin().y());
    EXPECT_FLOAT_EQ(cube->translationMatrix._43, transform.getOrigin().z());
    D3DXMATRIX expected;
    // Both quaternion types are ordered x, y, z, w; the expected rotation matrix is compared entry
    // by entry within 1e-5.
    const D3DXQUATERNION q = {turn.x(), turn.y(), turn.z(), turn.w()};
    D3DXMatrixRotationQuaternion(&expected, &q);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(cube->rotationMatrix.m[r][c], expected.m[r][c], 1e-5f);
    // The scale matrix diagonal is the entity's size, 20.
    EXPECT_FLOAT_EQ(cube->scaleMatrix._11, 20.0f);

    DeleteEntity(cube);
    DeleteEntity(ground);
    // Both deletions together bring every counter back to zero.
    ExpectCounters(0, 0, 0);
}

TEST_F(EntityTest, EntityWithoutBodyIsDrawnAtItsPositionUnturned) {
    Entity entity;
    // The quaternion is a quarter turn about y, yet without a body the rotation matrix below stays
    // the identity.
    InitEntity(&entity, {3, -4, 5, 0}, D3DXQUATERNION{0, 0.7071068f, 0, 0.7071068f}, 2.5f, White);
    // The mesh is attached by hand so the entity has a mesh to render; the headless cube is not
    // drawn.
    entity.mesh = &headlessCube;
    RenderEntity(&entity);

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(entity.rotationMatrix.m[r][c], identity.m[r][c]);
    EXPECT_FLOAT_EQ(entity.translationMatrix._41, 3.0f);
    EXPECT_FLOAT_EQ(entity.translationMatrix._42, -4.0f);
    EXPECT_FLOAT_EQ(entity.translationMatrix._43, 5.0f);
    EXPECT_FLOAT_EQ(entity.scaleMatrix._11, 2.5f);
    EXPECT_FLOAT_EQ(entity.scaleMatrix._22, 2.5f);
    EXPECT_FLOAT_EQ(entity.scaleMatrix._33, 2.5f);
}

// Two cubes share the one vertex buffer; each must still show its own colour.
TEST_F(EntityTest, TwoCubesDrawnInOneFrameShowTheirOwnColours) {
    if (!OpenGraphics()) GTEST_SKIP() << "no display or device";
    // Cleared so that CreateCubeMesh builds a real cube with device objects for this test.
    gCubeMesh = nullptr;
    CreateCubeMesh();
    Camera* savedCamera = gCamera;
    // The camera sits at z = -150 looking at the origin, where the two cubes sit 30 units to
    // either side.
    gCamera = InitCamera(0, 0, -150, 0, 0, 0);

    Entity* red = InitCubeEntity(new Entity, {-30, 0, 0, 0}, 20, Color{1, 0, 0, 1}, CubeGroup);
    Entity* green = InitCubeEntity(new Entity, {30, 0, 0, 0}, 20, Color{0, 1, 0, 1}, CubeGroup);

    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    gDevice->BeginScene();
    ApplyCamera();
    RenderEntity(red);
    RenderEntity(green);
    gDevice->EndScene();
    const std::vector<std::uint32_t> pixels = ReadBack();

    // Cleanup runs before any ASSERT, because a failing ASSERT_EQ returns from the test and would
    // skip it.
    DeleteEntity(red);
    DeleteEntity(green);
    delete gCamera;
    gCamera = savedCamera;
    DeleteMesh(gCubeMesh);
    gCubeMesh = nullptr;

    ASSERT_EQ(pixels.size(), 1280u * 800u);
    // Cube centres: x = 640 -/+ 30 * cot(pi/8) / 1.6 / 150 * 640.
    const std::uint32_t left = PixelAt(pixels, 447, 400);
    const std::uint32_t right = PixelAt(pixels, 833, 400);
    // Each centre must clearly show its own channel and almost none of the other cube's colour.
    EXPECT_GT(Red(left), 20);
    EXPECT_LT(Green(left), 8);
    EXPECT_GT(Green(right), 20);
    EXPECT_LT(Red(right), 8);
}

}  // namespace
