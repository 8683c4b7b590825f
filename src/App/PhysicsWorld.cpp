// PhysicsWorld.cpp -- creation and destruction of the one Bullet dynamics world.
#include "PhysicsWorld.h"

#include <btBulletDynamicsCommon.h>

btBroadphaseInterface* gBroadphase = nullptr;
btDefaultCollisionConfiguration* gCollisionConfiguration = nullptr;
btCollisionDispatcher* gDispatcher = nullptr;
btSequentialImpulseConstraintSolver* gSolver = nullptr;
btDiscreteDynamicsWorld* gDynamicsWorld = nullptr;

void CreatePhysicsWorld() {
    gBroadphase = new btDbvtBroadphase();
    gCollisionConfiguration = new btDefaultCollisionConfiguration(btDefaultCollisionConstructionInfo());
    gDispatcher = new btCollisionDispatcher(gCollisionConfiguration);
    gSolver = new btSequentialImpulseConstraintSolver();
    gDynamicsWorld = new btDiscreteDynamicsWorld(gDispatcher, gBroadphase, gSolver, gCollisionConfiguration);
    gDynamicsWorld->setGravity(btVector3(0, -20, 0));
}

// The world goes first: it still talks to the others while it is taken apart. Every body
// must have left it before.
void DestroyPhysicsWorld() {
    delete gDynamicsWorld;
    gDynamicsWorld = nullptr;
    delete gSolver;
    gSolver = nullptr;
    delete gDispatcher;
    gDispatcher = nullptr;
    delete gCollisionConfiguration;
    gCollisionConfiguration = nullptr;
    delete gBroadphase;
    gBroadphase = nullptr;
}
