// PhysicsWorld.h -- the one Bullet dynamics world and its companion objects.
#pragma once

// Forward declarations of Bullet's classes and the five global pointers of the one dynamics world:
// CreatePhysicsWorld fills them and sets gravity to -20 on y, and DestroyPhysicsWorld deletes the
// world first, then nulls each pointer.
class btBroadphaseInterface;
class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btSequentialImpulseConstraintSolver;
class btDiscreteDynamicsWorld;

extern btBroadphaseInterface* gBroadphase;
extern btDefaultCollisionConfiguration* gCollisionConfiguration;
extern btCollisionDispatcher* gDispatcher;
extern btSequentialImpulseConstraintSolver* gSolver;
extern btDiscreteDynamicsWorld* gDynamicsWorld;

void CreatePhysicsWorld();
void DestroyPhysicsWorld();
