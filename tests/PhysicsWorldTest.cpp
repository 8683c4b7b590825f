// PhysicsWorldTest.cpp -- the dynamics world: gravity, the game's step, repeated create and destroy.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include "App/PhysicsWorld.h"

namespace {

// A free unit-mass sphere, added to the world for the life of the fixture.
class PhysicsWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreatePhysicsWorld();
        btVector3 inertia(0, 0, 0);
        shape.calculateLocalInertia(1.0f, inertia);
        body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(1.0f, &motion, &shape, inertia));
        body->setActivationState(DISABLE_DEACTIVATION);
        gDynamicsWorld->addRigidBody(body, 2, 15);
    }
    void TearDown() override {
        gDynamicsWorld->removeRigidBody(body);
        delete body;
        DestroyPhysicsWorld();
    }

    btSphereShape shape{1.0f};
    btDefaultMotionState motion{btTransform(btQuaternion(0, 0, 0, 1), btVector3(0, 100, 0))};
    btRigidBody* body = nullptr;
};

TEST_F(PhysicsWorldTest, FreeBodyAcceleratesAtTwentyUnitsDownward) {
    const btVector3 gravity = gDynamicsWorld->getGravity();
    EXPECT_FLOAT_EQ(gravity.x(), 0.0f);
    EXPECT_FLOAT_EQ(gravity.y(), -20.0f);
    EXPECT_FLOAT_EQ(gravity.z(), 0.0f);

    // One second in 60 whole internal steps.
    for (int i = 0; i < 60; ++i) gDynamicsWorld->stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);
    EXPECT_NEAR(body->getLinearVelocity().y(), -20.0f, 1e-3f);
    EXPECT_NEAR(body->getLinearVelocity().x(), 0.0f, 1e-6f);
    EXPECT_NEAR(body->getLinearVelocity().z(), 0.0f, 1e-6f);
    // Semi-implicit Euler: y falls by g*h*h*n(n+1)/2.
    const float h = 1.0f / 60.0f;
    EXPECT_NEAR(body->getCenterOfMassPosition().y(), 100.0f - 20.0f * h * h * 60.0f * 61.0f / 2.0f, 1e-2f);
}

TEST_F(PhysicsWorldTest, GameStepTakesOneInternalStepPerSixteenCalls) {
    // The main loop's call: 1 ms of game time, at most one 16 ms substep.
    int internalSteps = 0;
    for (int i = 0; i < 1000; ++i) internalSteps += gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
    EXPECT_EQ(internalSteps, 62);
    EXPECT_NEAR(body->getLinearVelocity().y(), -20.0f * 62 * 0.016f, 1e-3f);
}

TEST(PhysicsWorldLifetimeTest, DestroyEmptiesEveryPointerAndTheWorldCanBeMadeAgain) {
    for (int round = 0; round < 2; ++round) {
        CreatePhysicsWorld();
        ASSERT_NE(gDynamicsWorld, nullptr);
        ASSERT_NE(gSolver, nullptr);
        ASSERT_NE(gDispatcher, nullptr);
        ASSERT_NE(gCollisionConfiguration, nullptr);
        ASSERT_NE(gBroadphase, nullptr);
        EXPECT_EQ(gDynamicsWorld->getBroadphase(), gBroadphase);
        EXPECT_EQ(gDynamicsWorld->getDispatcher(), gDispatcher);
        EXPECT_EQ(gDynamicsWorld->getConstraintSolver(), gSolver);
        DestroyPhysicsWorld();
        EXPECT_EQ(gDynamicsWorld, nullptr);
        EXPECT_EQ(gSolver, nullptr);
        EXPECT_EQ(gDispatcher, nullptr);
        EXPECT_EQ(gCollisionConfiguration, nullptr);
        EXPECT_EQ(gBroadphase, nullptr);
    }
    DestroyPhysicsWorld();  // nothing left to delete
}

}  // namespace
