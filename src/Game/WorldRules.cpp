// WorldRules.cpp -- clicks, swap, flood search, release and the end-of-move check.
#include "World.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cstdlib>

#include "Game/GameState.h"

namespace {

// Bullet's static and dynamic bodies differ in their mass; a body changes kind only outside the world.
void MakeBodyDynamic(Entity* entity) {
    PhysicsBody* body = entity->body;
    btRigidBody* rb = body->rigidBody;
    if (body->world) body->world->removeRigidBody(rb);
    // Mass is the square of the entity's current size, so a 20-unit cube weighs 400. The body goes
    // back with its own group and mask, so collision filtering is unchanged.
    rb->setMassProps(entity->size * entity->size, btVector3(0, 0, 0));
    rb->activate();
    if (body->world) {
        rb->setActivationState(DISABLE_DEACTIVATION);
        body->world->addRigidBody(rb, body->desc.group, body->desc.mask);
    }
}

// The result lies in -10000..9999, so after ReleaseCube divides by 1000 (or by 500 on face 0) a
// sideways velocity part stays within about 10 (or 20) units.
int RandomVelocityPart() { return std::rand() % 20000 - 10000; }

}  // namespace

// Clicks form a two-step selection: the first click highlights a cube, clicking it again clears
// the selection, and a second click on another cube either cancels (non-neighbour) or swaps
// colours (neighbour).
void World::OnCubeClicked(Cube* cube) {
    if (cube == selected) {
        ResetCubeColor(cube);
        selected = nullptr;
        return;
    }
    if (!selected) {
        selected = cube;
        HighlightCube(cube);
        PlaySound(CubeSelect);
        return;
    }
    // A grey released cube is ignored; once a click has recoloured one it is an ordinary non-neighbour.
    if (cube->color == ReleasedColor) return;
    // A non-neighbour cancels the selection; the clicked cube is not selected in its place.
    if (!AreAdjacent(selected, cube)) {
        ResetCubeColor(selected);
        selected = nullptr;
        PlaySound(BadSelect);
        return;
    }
    // The selected cube shows its highlight colour, and SwapColors exchanges the colour fields
    // too, so the colour is reset first. Otherwise the other cube would end up with a highlight
    // colour that does not match its new colorIndex.
    ResetCubeColor(selected);
    SwapColors(selected, cube);
    selected = nullptr;
}

// An edge or corner cube sits in two or three face grids, so scanning every cell that holds a also
// finds neighbours across a fold. Released cubes have no cells, so they are never adjacent.
bool World::AreAdjacent(Cube* a, Cube* b) const {
    if (!a || !b) return false;
    const unsigned n = dimension;
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned col = 0; col < n; ++col)
            for (unsigned row = 0; row < n; ++row) {
                if (Cell(face, row, col) != a) continue;
                if (col > 0 && Cell(face, row, col - 1) == b) return true;
                if (col < n - 1 && Cell(face, row, col + 1) == b) return true;
                if (row > 0 && Cell(face, row - 1, col) == b) return true;
                if (row < n - 1 && Cell(face, row + 1, col) == b) return true;
            }
    return false;
}

void World::SwapColors(Cube* a, Cube* b) {
    std::swap(a->color, b->color);
    std::swap(a->colorIndex, b->colorIndex);
    PlaySound(CubeSwap);
    CheckBoard();
}

void World::HighlightCube(Cube* cube) { cube->color = HighlightColors[cube->colorIndex]; }

void World::ResetCubeColor(Cube* cube) { cube->color = CubeColors[cube->colorIndex]; }

// Depth-first search that grows visited without clearing it; the caller reads visited and clears
// it afterwards. The first cube is always entered, even if its colour differs. With sameColor set,
// only neighbours of the start cube's colour are followed. Recursion can go as deep as the live
// cube count, which is 386 for n = 9.
bool World::FloodSearch(Cube* cube, bool sameColor) {
    if (std::find(visited.begin(), visited.end(), cube) != visited.end()) return false;
    visited.push_back(cube);
    bool found = cube == goalCube;

    const unsigned n = dimension;
    auto visit = [&](Cube* neighbour) {
        if (!neighbour) return;
        if (sameColor && neighbour->colorIndex != startCube->colorIndex) return;
        if (FloodSearch(neighbour, sameColor)) found = true;
    };
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned row = 0; row < n; ++row)
            for (unsigned col = 0; col < n; ++col) {
                if (Cell(face, row, col) != cube) continue;
                if (col > 0) visit(Cell(face, row, col - 1));
                if (col < n - 1) visit(Cell(face, row, col + 1));
                if (row > 0) visit(Cell(face, row - 1, col));
                if (row < n - 1) visit(Cell(face, row + 1, col));
            }
    return found;
}

// All of the cube's cells are emptied. releaseFace ends as the last face in scan order that held
// it, so a corner cube flies off its highest-numbered face.
void World::ReleaseCube(Cube* cube) {
    const unsigned n = dimension;
    unsigned releaseFace = 0;
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned col = 0; col < n; ++col)
            for (unsigned row = 0; row < n; ++row)
                if (Cell(face, row, col) == cube) {
                    Cell(face, row, col) = nullptr;
                    releaseFace = face;
                }

    // Both parts are drawn for every face, r1 first.
    const float r1 = static_cast<float>(RandomVelocityPart());
    const float r2 = static_cast<float>(RandomVelocityPart());
    btVector3 velocity;
    switch (releaseFace) {
        case 0: velocity = btVector3(r2 / 500.0f, 80.0f, r1 / 500.0f); break;
        case 1: velocity = btVector3(r2 / 1000.0f, -50.0f, r1 / 1000.0f); break;
        case 2: velocity = btVector3(r2 / 1000.0f, r1 / 1000.0f, -50.0f); break;
        case 3: velocity = btVector3(r2 / 1000.0f, r1 / 1000.0f, 50.0f); break;
        case 4: velocity = btVector3(-50.0f, r2 / 1000.0f, r1 / 1000.0f); break;
        default: velocity = btVector3(50.0f, r2 / 1000.0f, r1 / 1000.0f); break;
    }

    cube->color = ReleasedColor;

    PhysicsBody* body = cube->body;
    btRigidBody* rb = body->rigidBody;
    if (body->world) body->world->removeRigidBody(rb);
    // A pulsing start or goal cube weighs the square of its pulsed size.
    rb->setMassProps(cube->size * cube->size, btVector3(0, 0, 0));
    rb->setCenterOfMassTransform(
        btTransform(btQuaternion::getIdentity(), btVector3(cube->position.x, cube->position.y, cube->position.z)));
    rb->setLinearVelocity(velocity);
    rb->setAngularVelocity(btVector3(0, 0, 0));
    rb->activate();
    if (body->world) {
        rb->setActivationState(DISABLE_DEACTIVATION);
        body->world->addRigidBody(rb, body->desc.group, body->desc.mask);
    }

    // colorIndex is kept after release, so the count of the colour the cube last had goes down.
    colorCounts[cube->colorIndex] -= 1;
}

void World::EnterGameOver() {
    gGameState = GameOver;
    for (Cube* cube : cubes) MakeBodyDynamic(cube);
    MakeBodyDynamic(coreBox);
    coreBox->color = CoreLostColor;
    PlaySound(Death);
}

// The order matters: first the same-colour path from start to goal is released, then the counts
// are read, then a lone cube ends the game, and only then are the win and split checks made.
void World::CheckBoard() {
    const unsigned n = dimension;

    const bool found = startCube && FloodSearch(startCube, true);
    if (found)
        for (Cube* cube : visited) ReleaseCube(cube);
    visited.clear();

    unsigned total = 0;
    bool single = false;
    for (unsigned count : colorCounts) {
        total += count;
        if (count == 1) single = true;
    }
    // Any colour with exactly one live cube ends the game, including just after a release.
    if (single) EnterGameOver();

    if (gGameState == Playing) {
        // A total of 1 never reaches this point: a single cube makes its colour's count 1, which
        // has already ended play.
        if (total == 0) {
            coreBox->color = CoreWonColor;
            gGameState = Won;
            PlaySound(Win);
        } else if (total >= 2) {
            Cube* first = nullptr;
            // Because total is at least 2, some cell holds a cube, so first is never null.
            for (unsigned face = 0; face < 6 && !first; ++face)
                for (unsigned col = 0; col < n && !first; ++col)
                    for (unsigned row = 0; row < n && !first; ++row) first = Cell(face, row, col);
            FloodSearch(first, false);
            // If the flood from the first live cube reaches fewer cubes than are live, the shell
            // has split, for example 7 of 10, and the game is lost.
            if (visited.size() != total) {
                EnterGameOver();
            } else if (std::find(colorCounts.begin(), colorCounts.end(), total) != colorCounts.end()) {
                for (Cube* cube : visited) ReleaseCube(cube);
                coreBox->color = CoreWonColor;
                gGameState = Won;
                PlaySound(Win);
            }
            visited.clear();
        }
    }

    // Endpoints are drawn again only when a path was cleared and play goes on.
    if (found && gGameState == Playing) {
        PlaySound(PathClear);
        ChooseEndpoints();
    }
}
