// BareWorld.cpp -- copies of a world's bodies in a plain Bullet world of the same settings.
#include "BareWorld.h"

#include <cstdio>

#include <btBulletDynamicsCommon.h>

namespace {

// The caller owns the returned shape. Only boxes and static planes are copied; any other type
// prints a line and returns null, and the caller then skips that body.
btCollisionShape* CopyShape(const btCollisionShape* shape) {
    switch (shape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
        const btBoxShape* box = static_cast<const btBoxShape*>(shape);
        // btBoxShape's constructor takes half extents that include the margin, so the margin is
        // added back. For example, an inner 0.46 with a margin of 0.04 passes 0.5.
        btBoxShape* copy = new btBoxShape(box->getHalfExtentsWithoutMargin() + btVector3(box->getMargin(),
                                                                                          box->getMargin(),
                                                                                          box->getMargin()));
        // setMargin keeps the outer size and moves the inner extents to fit, so the copy matches
        // the source in both.
        copy->setMargin(box->getMargin());
        return copy;
    }
    case STATIC_PLANE_PROXYTYPE: {
        const btStaticPlaneShape* plane = static_cast<const btStaticPlaneShape*>(shape);
        return new btStaticPlaneShape(plane->getPlaneNormal(), plane->getPlaneConstant());
    }
    default:
        std::fprintf(stderr, "bench: shape type %d is not copied\n", shape->getShapeType());
        return nullptr;
    }
}

// A zero component stays zero rather than dividing by zero. For example, (0.5, 0, 2) becomes (2,
// 0, 0.5).
btVector3 Invert(const btVector3& v) {
    return btVector3(v.x() != 0 ? 1 / v.x() : 0, v.y() != 0 ? 1 / v.y() : 0, v.z() != 0 ? 1 / v.z() : 0);
}

}  // namespace

// The world needs the dispatcher, broadphase, solver and configuration already built, and the
// destructor deletes them after it.
BareWorld::BareWorld(btDiscreteDynamicsWorld* source) {
    broadphase_ = new btDbvtBroadphase();
    configuration_ = new btDefaultCollisionConfiguration(btDefaultCollisionConstructionInfo());
    dispatcher_ = new btCollisionDispatcher(configuration_);
    solver_ = new btSequentialImpulseConstraintSolver();
    world_ = new btDiscreteDynamicsWorld(dispatcher_, broadphase_, solver_, configuration_);
    world_->setGravity(source->getGravity());

    const btCollisionObjectArray& objects = source->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
        btRigidBody* original = btRigidBody::upcast(objects[i]);
        // Collision objects that are not rigid bodies are not copied.
        if (!original) continue;
        btCollisionShape* shape = CopyShape(original->getCollisionShape());
        if (!shape) continue;
        const btScalar inverseMass = original->getInvMass();
        // An inverse mass of 0 gives mass 0, which Bullet treats as static; 0.25 gives 4.
        const btScalar mass = inverseMass != 0 ? 1 / inverseMass : 0;
        const btVector3 inertia = Invert(original->getInvInertiaDiagLocal());

        btDefaultMotionState* motionState = new btDefaultMotionState(original->getWorldTransform());
        btRigidBody::btRigidBodyConstructionInfo info(mass, motionState, shape, inertia);
        info.m_friction = original->getFriction();
        info.m_restitution = original->getRestitution();
        info.m_linearDamping = original->getLinearDamping();
        info.m_angularDamping = original->getAngularDamping();
        btRigidBody* body = new btRigidBody(info);
        body->setLinearVelocity(original->getLinearVelocity());
        body->setAngularVelocity(original->getAngularVelocity());
        body->setActivationState(original->getActivationState());
        // The original's group and mask go to the copy, so it collides with the same bodies.
        const btBroadphaseProxy* proxy = original->getBroadphaseHandle();
        world_->addRigidBody(body, static_cast<short>(proxy->m_collisionFilterGroup),
                             static_cast<short>(proxy->m_collisionFilterMask));
        // These three vectors own what this loop allocated, and the destructor deletes it.
        shapes_.push_back(shape);
        motionStates_.push_back(motionState);
        bodies_.push_back(body);
    }
}

// Each body leaves the world before it is deleted, and the bodies go before the motion states and
// shapes they point to.
BareWorld::~BareWorld() {
    for (btRigidBody* body : bodies_) {
        world_->removeRigidBody(body);
        delete body;
    }
    for (btDefaultMotionState* motionState : motionStates_) delete motionState;
    for (btCollisionShape* shape : shapes_) delete shape;
    delete world_;
    delete solver_;
    delete dispatcher_;
    delete configuration_;
    delete broadphase_;
}

// Elapsed time accumulates across calls, so most calls run no substep, and about one call in
// sixteen runs one.
int BareWorld::Step() { return world_->stepSimulation(0.001f, 1, 0.016f); }
