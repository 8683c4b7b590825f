// WorldUpdate.cpp -- the World's step of every update: pick ray, cursor, pulse and clicks.
#include "World.h"

#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "App/App.h"
#include "App/Input.h"
#include "App/PhysicsWorld.h"
#include "Game/GameState.h"

namespace {

// The cursor moves in back-buffer pixels.
constexpr float ScreenWidth = float(kBackBufferWidth);
constexpr float ScreenHeight = float(kBackBufferHeight);
const float PickDepth = 5000.0f;

btVector3 ToBullet(const D3DXVECTOR3& v) { return btVector3(v.x, v.y, v.z); }

}  // namespace

D3DXVECTOR3 ScreenToWorld(const Camera* camera, float x, float y) {
    // Pixels map to the range -1..1 with y flipped. With a width of 800, x = 400 gives a = 0, the
    // screen centre.
    const float a = 2.0f * x / ScreenWidth - 1.0f;
    const float b = 1.0f - 2.0f * y / ScreenHeight;
    // Dividing by the projection's x and y scale undoes the perspective at depth 1; multiplying by
    // PickDepth moves the point out to view depth 5000. The inverse view matrix then carries it
    // into world space.
    const D3DXVECTOR3 viewPoint(a / camera->projection._11 * PickDepth, b / camera->projection._22 * PickDepth,
                                PickDepth);
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &camera->view);
    D3DXVECTOR3 result;
    D3DXVec3TransformCoord(&result, &viewPoint, &inverse);
    return result;
}

// Hits outside the cube group (the core, the ground) are passed over, not taken as a miss.
Cube* World::PickCube(const btCollisionWorld::AllHitsRayResultCallback& hits) const {
    const D3DXVECTOR3 eye = camera->position;
    Cube* best = nullptr;
    float bestDistance = 0.0f;
    // The nearest hit is judged by its distance from the camera's eye, not by the ray's hit
    // fraction.
    for (int i = 0; i < hits.m_collisionObjects.size(); ++i) {
        Entity* entity = static_cast<Entity*>(hits.m_collisionObjects[i]->getUserPointer());
        if (!entity || !entity->body || !(entity->body->desc.group & CubeGroup)) continue;
        const btVector3& point = hits.m_hitPointWorld[i];
        const float dx = point.x() - eye.x;
        const float dy = point.y() - eye.y;
        const float dz = point.z() - eye.z;
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!best || d < bestDistance) {
            // Every body in the cube group is taken to be a Cube.
            best = static_cast<Cube*>(entity);
            bestDistance = d;
        }
    }
    return best;
}

void UpdateWorld() {
    World* world = gWorld;
    if (!world) return;

    // The ray comes from the cursor as it stood before this update's motion.
    if (world->camera) {
        world->rayFrom = world->camera->position;
        world->rayTo = ScreenToWorld(world->camera, world->cursorX, world->cursorY);
    }

    if (gInput) {
        world->cursorX += gInput->GetMouseDeltaX();
        world->cursorY += gInput->GetMouseDeltaY();
    }
    // The cursor is clamped to the inclusive range 0..width and 0..height.
    if (world->cursorX > ScreenWidth) world->cursorX = ScreenWidth;
    if (world->cursorX < 0.0f) world->cursorX = 0.0f;
    if (world->cursorY > ScreenHeight) world->cursorY = ScreenHeight;
    if (world->cursorY < 0.0f) world->cursorY = 0.0f;

    // The step flips only after the scale has passed a bound, so the scale can overshoot slightly,
    // to about 1.201 or 0.799. At 0.001 per update, going from 1.0 to past 1.2 takes about 201
    // updates.
    if (world->pulseScale > world->pulseMax || world->pulseScale < world->pulseMin)
        world->pulseStep = -world->pulseStep;
    world->pulseScale += world->pulseStep;

    // Read once: a click that ends the game leaves the core's pulse to the next update.
    const GameState state = gGameState;
    if (state == Playing) {
        if (gInput && world->camera && gDynamicsWorld && gInput->IsButtonPressed(MouseLeft2)) {
            const btVector3 from = ToBullet(world->rayFrom);
            const btVector3 to = ToBullet(world->rayTo);
            btCollisionWorld::AllHitsRayResultCallback hits(from, to);
            gDynamicsWorld->rayTest(from, to, hits);
            if (hits.hasHit()) {
                if (Cube* cube = world->PickCube(hits)) {
                    world->OnCubeClicked(cube);
                    // A click that lands skips this update's pulse resizing.
                    return;
                }
            }
        }
        // Only the start and goal cubes pulse; a cube keeps its last pulsed size after it stops
        // being an endpoint.
        const float size = world->cubeSize * world->pulseScale;
        if (world->startCube) world->startCube->size = size;
        if (world->goalCube) world->goalCube->size = size;
    } else if (state == Won) {
        // After a win the core box pulses instead, around its full size of cubeSize × (n − 2).
        world->coreBox->size = world->cubeSize * static_cast<float>(world->dimension - 2) * world->pulseScale;
    }
}
