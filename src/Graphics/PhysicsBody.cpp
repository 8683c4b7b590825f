// PhysicsBody.cpp -- rigid bodies of entities in the Bullet world.
#include "Entity.h"

#include <btBulletDynamicsCommon.h>

// Builds the motion state and then the rigid body, placing the body at desc's rotation and
// position. If either step throws, it frees what it made and rethrows, leaving desc.shape with the
// caller. Once the body exists, it owns the shape, and DestroyPhysicsBody deletes it.
PhysicsBody* CreatePhysicsBody(btDiscreteDynamicsWorld* world, const BodyDesc& desc) {
    PhysicsBody* body = new PhysicsBody{world, desc, nullptr, nullptr};
    try {
        btTransform start;
        start.getBasis().setRotation(btQuaternion(desc.rotation.x, desc.rotation.y, desc.rotation.z, desc.rotation.w));
        start.setOrigin(btVector3(desc.position[0], desc.position[1], desc.position[2]));
        body->motionState = new btDefaultMotionState(start, btTransform::getIdentity());

        btVector3 inertia(0, 0, 0);
        desc.shape->calculateLocalInertia(desc.mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(desc.mass, body->motionState, desc.shape, inertia);
        body->rigidBody = new btRigidBody(info);
    } catch (...) {
        // The shape stays with the caller until the body exists.
        delete body->motionState;
        delete body;
        throw;
    }
    // With deactivation disabled, the world never puts this body to sleep, even when it comes to
    // rest.
    body->rigidBody->setActivationState(DISABLE_DEACTIVATION);
    world->addRigidBody(body->rigidBody, desc.group, desc.mask);
    return body;
}

void DestroyPhysicsBody(PhysicsBody* body) {
    // The body leaves its world before its rigid body is deleted, so the world keeps no pointer to
    // freed memory.
    if (body->world && body->rigidBody) body->world->removeRigidBody(body->rigidBody);
    delete body->motionState;
    delete body->rigidBody;
    delete body->desc.shape;
    delete body;
}
