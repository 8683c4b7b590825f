// World.cpp -- the shell of cubes: colour tables, layout, construction, endpoints, destruction.
#include "World.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "App/Input.h"
#include "App/PhysicsWorld.h"
#include "Game/GameState.h"

World* gWorld = nullptr;

// Each channel is n/255 cut after seven decimals.
const Color CubeColors[5] = {
    {0.9764705f, 0.1490196f, 0.4470588f, 1.0f},  // 249, 38, 114
    {0.2000000f, 0.6588235f, 0.8980392f, 1.0f},  // 51, 168, 229
    {0.4588235f, 0.9058823f, 0.1882352f, 1.0f},  // 117, 231, 48
    {0.4705882f, 0.2235294f, 0.7176470f, 1.0f},  // 120, 57, 183
    {1.0000000f, 0.5921568f, 0.1215686f, 1.0f},  // 255, 151, 31
};
const Color HighlightColors[5] = {
    {1.0000000f, 0.3490196f, 0.6470588f, 1.0f},  // 255, 89, 165
    {0.4000000f, 0.8588235f, 1.0000000f, 1.0f},  // 102, 219, 255
    {0.6588235f, 1.0000000f, 0.3882352f, 1.0f},  // 168, 255, 99
    {0.6705882f, 0.4235294f, 0.9176470f, 1.0f},  // 171, 108, 234
    {1.0000000f, 0.7921568f, 0.3215686f, 1.0f},  // 255, 202, 82
};
const Color ReleasedColor = {0.5f, 0.5f, 0.5f, 1.0f};
const Color CoreLostColor = {0.0f, 0.0f, 0.0f, 1.0f};
const Color CoreWonColor = {1.0f, 1.0f, 1.0f, 1.0f};

namespace {

struct GridPosition {
    unsigned x, y, z;
};

// The grid position a face cell stands for; gy grows downward.
GridPosition CellToGrid(unsigned face, unsigned row, unsigned col, unsigned n) {
    const unsigned last = n - 1;
    switch (face) {
        case 0: return {col, 0, last - row};
        case 1: return {col, last, row};
        case 2: return {col, row, 0};
        case 3: return {last - col, row, last};
        case 4: return {0, row, last - col};
        default: return {last, row, col};
    }
}

unsigned RandomBelow(unsigned bound) { return static_cast<unsigned>(std::rand()) % bound; }

}  // namespace

World::World(float size)
    : camera(gCamera),
      dimension(gDimension),
      cubeSize(size),
      selected(nullptr),
      startCube(nullptr),
      goalCube(nullptr),
      cursorX(0.0f),
      cursorY(0.0f),
      rayFrom(0.0f, 0.0f, 0.0f),
      rayTo(0.0f, 0.0f, 0.0f),
      pulseStep(0.001f),
      pulseScale(1.0f),
      pulseMax(1.2f),
      pulseMin(0.8f),
      coreBox(nullptr),
      numColors(gNumColors),
      colorQuota(0) {
    const unsigned n = dimension;
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    if (gInput) {
        cursorX = gInput->GetMouseX();
        cursorY = gInput->GetMouseY();
    }

    const unsigned totalCubes = 6 * n * (n - 2) + 8;
    cubes.reserve(totalCubes);
    // FloodSearch appends at most every live cube: judging a swap never allocates.
    visited.reserve(totalCubes);
    for (auto& grid : faces) grid.assign(n * n, nullptr);
    colorQuota = totalCubes / numColors + (totalCubes % numColors ? 1 : 0);
    colorCounts.assign(numColors, 0);

    coreBox = InitCubeEntity(new Entity, D3DXVECTOR4{0.0f, 0.0f, 0.0f, 0.0f}, cubeSize * (n - 2), ReleasedColor,
                             CoreGroup);
    MakeBodyStatic(coreBox);

    // A cube made at its first cell is entered into every cell that stands for its grid position.
    auto add = [&](unsigned face, unsigned row, unsigned col) {
        Cube* cube = CreateCube(face, row, col);
        cubes.push_back(cube);
        const GridPosition p = CellToGrid(face, row, col, n);
        const unsigned last = n - 1;
        if (p.y == 0) Cell(0, last - p.z, p.x) = cube;
        if (p.y == last) Cell(1, p.z, p.x) = cube;
        if (p.z == 0) Cell(2, p.y, p.x) = cube;
        if (p.z == last) Cell(3, p.y, last - p.x) = cube;
        if (p.x == 0) Cell(4, p.y, last - p.z) = cube;
        if (p.x == last) Cell(5, p.y, p.z) = cube;
    };

    const unsigned last = n - 1;
    for (unsigned face = 0; face < 6; ++face)
        for (unsigned col = 1; col < last; ++col)
            for (unsigned row = 1; row < last; ++row) add(face, row, col);

    // Edges E1..E12 at their first cells, j by j.
    for (unsigned j = 1; j < last; ++j) {
        add(0, 0, j);
        add(0, last, j);
        add(0, j, 0);
        add(0, j, last);
        add(1, 0, j);
        add(1, last, j);
        add(1, j, 0);
        add(1, j, last);
        add(2, j, 0);
        add(2, j, last);
        add(3, j, last);
        add(3, j, 0);
    }

    // Corners C1..C8 at their first cells.
    add(0, last, 0);
    add(0, last, last);
    add(0, 0, 0);
    add(0, 0, last);
    add(1, 0, 0);
    add(1, 0, last);
    add(1, last, 0);
    add(1, last, last);

    ChooseEndpoints();
}

World::~World() {
    colorCounts.clear();
    colorCounts.shrink_to_fit();
    for (auto& grid : faces) {
        grid.clear();
        grid.shrink_to_fit();
    }
    DeleteEntity(coreBox);
    coreBox = nullptr;
    DeleteCubes(cubes);
    visited.clear();
    // No World names a retired camera any more.
    ReleaseRetiredCameras();
}

Cube* World::CreateCube(unsigned face, unsigned row, unsigned col) {
    const unsigned n = dimension;
    const float s = cubeSize;
    const GridPosition p = CellToGrid(face, row, col, n);
    // Every product is rounded to float before the subtraction; for s = 20 all places are whole numbers.
    const float half = 1.1f * s * static_cast<float>(n) / 2.0f;
    const float offset = half - s / 2.0f;
    const float px = 1.1f * s * static_cast<float>(p.x);
    const float py = 1.1f * s * static_cast<float>(p.y);
    const float pz = 1.1f * s * static_cast<float>(p.z);
    const D3DXVECTOR4 place{px - offset, offset - py, pz - offset, 0.0f};

    unsigned c = RandomBelow(numColors);
    while (colorCounts[c] >= colorQuota) c = RandomBelow(numColors);
    colorCounts[c] += 1;

    Cube* cube = new Cube;
    InitCubeEntity(cube, place, s, CubeColors[c], CubeGroup);
    cube->colorIndex = static_cast<int>(c);
    MakeBodyStatic(cube);
    return cube;
}

void World::DeleteCubes(std::vector<Cube*>& list) {
    // A Cube is deleted as its own type: Entity has no virtual destructor.
    for (Cube* cube : list) {
        DestroyEntity(cube);
        delete cube;
    }
    list.clear();
}

void World::MakeBodyStatic(Entity* entity) {
    PhysicsBody* body = entity->body;
    btRigidBody* rb = body->rigidBody;
    if (body->world) body->world->removeRigidBody(rb);
    rb->setMassProps(0.0f, btVector3(0, 0, 0));
    rb->clearForces();
    rb->activate(false);
    if (body->world) {
        rb->setActivationState(DISABLE_DEACTIVATION);
        body->world->addRigidBody(rb, body->desc.group, body->desc.mask);
    }
}

unsigned World::EndpointDistance(unsigned faceA, unsigned rowA, unsigned colA, unsigned faceB, unsigned rowB,
                                 unsigned colB, unsigned n) {
    unsigned base;
    if (faceA == faceB)
        base = 1;
    else if (faceA / 2 == faceB / 2)
        base = 2 * n + 1;
    else
        base = n + 1;
    const unsigned dr = rowA > rowB ? rowA - rowB : rowB - rowA;
    const unsigned dc = colA > colB ? colA - colB : colB - colA;
    return base + dr + dc;
}

unsigned World::EndpointDistance(unsigned faceA, unsigned rowA, unsigned colA, unsigned faceB, unsigned rowB,
                                 unsigned colB) const {
    return EndpointDistance(faceA, rowA, colA, faceB, rowB, colB, dimension);
}

// The start is drawn until it hits a live cube, the goal until it hits a live cube of another
// colour within maxCount of the start cell. A start cell with no such goal is given up for a
// new start draw rather than drawn against forever; boards where the plain draws end get the
// very same cubes. When no live cell has a goal at all, the goal is the nearest live cube of
// another colour (ties in scan order), and none when every live cube has one colour.
void World::ChooseEndpoints() {
    const unsigned n = dimension;
    const unsigned maxCount = *std::max_element(colorCounts.begin(), colorCounts.end());

    auto isGoal = [&](unsigned sf, unsigned sr, unsigned sc, unsigned gf, unsigned gr, unsigned gc) {
        const Cube* goal = Cell(gf, gr, gc);
        return goal && goal->colorIndex != Cell(sf, sr, sc)->colorIndex &&
               EndpointDistance(sf, sr, sc, gf, gr, gc) <= maxCount;
    };
    auto hasGoal = [&](unsigned sf, unsigned sr, unsigned sc) {
        for (unsigned f = 0; f < 6; ++f)
            for (unsigned r = 0; r < n; ++r)
                for (unsigned c = 0; c < n; ++c)
                    if (isGoal(sf, sr, sc, f, r, c)) return true;
        return false;
    };

    bool anyLive = false;
    bool anyGoal = false;
    for (unsigned f = 0; f < 6 && !anyGoal; ++f)
        for (unsigned r = 0; r < n && !anyGoal; ++r)
            for (unsigned c = 0; c < n && !anyGoal; ++c)
                if (Cell(f, r, c)) {
                    anyLive = true;
                    anyGoal = hasGoal(f, r, c);
                }
    if (!anyLive) {
        startCube = goalCube = nullptr;
        return;
    }

    for (;;) {
        unsigned sf, sr, sc;
        do {
            sf = RandomBelow(6);
            sr = RandomBelow(n);
            sc = RandomBelow(n);
        } while (!Cell(sf, sr, sc));
        startCube = Cell(sf, sr, sc);

        if (anyGoal) {
            if (!hasGoal(sf, sr, sc)) continue;
            unsigned gf, gr, gc;
            do {
                gf = RandomBelow(6);
                gr = RandomBelow(n);
                gc = RandomBelow(n);
            } while (!isGoal(sf, sr, sc, gf, gr, gc));
            goalCube = Cell(gf, gr, gc);
            return;
        }

        goalCube = nullptr;
        unsigned best = 0;
        for (unsigned f = 0; f < 6; ++f)
            for (unsigned r = 0; r < n; ++r)
                for (unsigned c = 0; c < n; ++c) {
                    Cube* cube = Cell(f, r, c);
                    if (!cube || cube->colorIndex == startCube->colorIndex) continue;
                    const unsigned d = EndpointDistance(sf, sr, sc, f, r, c);
                    if (!goalCube || d < best) {
                        goalCube = cube;
                        best = d;
                    }
                }
        return;
    }
}
