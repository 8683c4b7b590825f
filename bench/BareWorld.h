// BareWorld.h -- a plain Bullet world holding copies of another world's bodies, stepped the same
// way, as the yardstick for the game's update cost.
#pragma once

#include <memory>
#include <vector>

class btBroadphaseInterface;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btSequentialImpulseConstraintSolver;
class btDiscreteDynamicsWorld;
class btCollisionShape;
class btDefaultMotionState;
class btRigidBody;

class BareWorld {
public:
    // Copies every rigid body of source as it stands now: shape, mass, inertia, transform,
    // velocities, material, activation state, collision group and mask.
    explicit BareWorld(btDiscreteDynamicsWorld* source);
    ~BareWorld();
    BareWorld(const BareWorld&) = delete;
    BareWorld& operator=(const BareWorld&) = delete;

    // One update's physics step: 0.001 s, at most one substep of 0.016 s. Returns the substeps run.
    int Step();
    int BodyCount() const { return static_cast<int>(bodies_.size()); }

private:
    btBroadphaseInterface* broadphase_;
    btDefaultCollisionConfiguration* configuration_;
    btCollisionDispatcher* dispatcher_;
    btSequentialImpulseConstraintSolver* solver_;
    btDiscreteDynamicsWorld* world_;
    std::vector<btCollisionShape*> shapes_;
    std::vector<btDefaultMotionState*> motionStates_;
    std::vector<btRigidBody*> bodies_;
};
