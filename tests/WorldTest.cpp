// WorldTest.cpp -- the shell: layout, colour draw, endpoints, determinism and teardown.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

#include "WorldFixture.h"

namespace {

class WorldTest : public WorldFixture {};

// Holds grid indices 0..n-1 along x, y and z; CreationCells reuses the struct for (face, row,
// col).
struct GridPos {
    unsigned x, y, z;
};

// The grid position each face cell stands for, written out independently of the World.
GridPos GridOf(unsigned face, unsigned row, unsigned col, unsigned n) {
    // Faces 0 to 5 are top (y 0), bottom (y m), front (z 0), back (z m), left (x 0) and right (x
    // m); back and left mirror the column, so at n = 4 back row 1, column 0 is (3, 1, 3).
    const unsigned m = n - 1;
    const GridPos table[6] = {{col, 0, m - row}, {col, m, row},     {col, row, 0},
                              {m - col, row, m}, {0, row, m - col}, {m, row, col}};
    return table[face];
}

// Spacing is 22 for an edge-20 cube; at n = 4 the offset is 34, giving -34, -12, 10 and 32, and
// callers negate y, so grid row 0 sits at +34.
float PlaceOf(unsigned g, unsigned n) { return 22.0f * g - (11.0f * n - 10.0f); }

TEST_F(WorldTest, LayoutAtFourPlacesEveryCubeOnTheWholeNumberGrid) {
    Build(4, 3);
    std::set<float> xs, ys, zs;
    for (Cube* cube : world->cubes) {
        xs.insert(cube->position.x);
        ys.insert(cube->position.y);
        zs.insert(cube->position.z);
        EXPECT_EQ(cube->position.w, 0.0f);
        EXPECT_EQ(cube->size, 20.0f);
        EXPECT_EQ(cube->color, CubeColors[cube->colorIndex]);
    }
    EXPECT_EQ(xs, (std::set<float>{-34, -12, 10, 32}));
    EXPECT_EQ(ys, (std::set<float>{34, 12, -10, -32}));
    EXPECT_EQ(zs, (std::set<float>{-34, -12, 10, 32}));

    // The last eight cubes are the corners; the first of them is at grid (0,0,0) and the last at
    // (3,3,3).
    const Cube* c1 = world->cubes[world->cubes.size() - 8];
    const Cube* c8 = world->cubes.back();
    EXPECT_EQ((std::vector<float>{c1->position.x, c1->position.y, c1->position.z}),
              (std::vector<float>{-34, 34, -34}));
    EXPECT_EQ((std::vector<float>{c8->position.x, c8->position.y, c8->position.z}),
              (std::vector<float>{32, -32, 32}));

    // The core: edge 40 at the origin, spanning -20..20.
    EXPECT_EQ(world->coreBox->size, 40.0f);
    btVector3 low, high;
    // The AABB of the core's shape at the identity transform gives its half-edge, and the
    // tolerance allows a small margin.
    world->coreBox->body->rigidBody->getCollisionShape()->getAabb(btTransform::getIdentity(), low, high);
    EXPECT_NEAR(low.x(), -20.0f, 0.1f);
    EXPECT_NEAR(high.x(), 20.0f, 0.1f);
    EXPECT_EQ(Place(world->coreBox), btVector3(0, 0, 0));
    EXPECT_EQ(world->coreBox->color, ReleasedColor);
}

// For each n from 3 to 9, every cell must hold a cube at the position GridOf and PlaceOf give, and
// each cube is counted once for each cell that holds it.
TEST_F(WorldTest, EveryCellHoldsTheCubeOfItsGridPositionAtEverySize) {
    for (unsigned n = 3; n <= 9; ++n) {
        SCOPED_TRACE(n);
        Build(n, 3);
        std::map<Cube*, int> cells;
        for (unsigned f = 0; f < 6; ++f)
            for (unsigned r = 0; r < n; ++r)
                for (unsigned c = 0; c < n; ++c) {
                    Cube* cube = At(f, r, c);
                    ASSERT_NE(cube, nullptr);
                    const GridPos g = GridOf(f, r, c, n);
                    EXPECT_EQ(cube->position.x, PlaceOf(g.x, n));
                    EXPECT_EQ(cube->position.y, -PlaceOf(g.y, n));
                    EXPECT_EQ(cube->position.z, PlaceOf(g.z, n));
                    cells[cube] += 1;
                }
        // Every cube is found in at least one cell.
        ASSERT_EQ(cells.size(), world->cubes.size());
        // A cube stands in one cell per shell side it touches: corners three, edges two.
        int byCells[4] = {};
        for (const auto& entry : cells) byCells[entry.second] += 1;
        // At n = 4 this is 24 interior, 24 edge and 8 corner cubes, 56 in all.
        EXPECT_EQ(byCells[1], static_cast<int>(6 * (n - 2) * (n - 2)));
        EXPECT_EQ(byCells[2], static_cast<int>(12 * (n - 2)));
        EXPECT_EQ(byCells[3], 8);
        // Interiors first, then the edges, then the corners.
        for (size_t i = 0; i < world->cubes.size(); ++i) {
            const size_t interiors = byCells[1], edges = byCells[2];
            // Creation order is checked against each cube's cell count: interiors first, then
            // edges, then corners.
            const int expected = i < interiors ? 1 : i < interiors + edges ? 2 : 3;
            ASSERT_EQ(cells[world->cubes[i]], expected) << "cube " << i;
        }
    }
}

TEST_F(WorldTest, ColourDrawStaysWithinTheQuotaForEverySizeAndColourCount) {
    for (unsigned n = 3; n <= 9; ++n)
        for (unsigned k = 2; k <= 5; ++k) {
            SCOPED_TRACE(testing::Message() << "N " << n << " K " << k);
            Build(n, k);
            // 6n(n-2)+8 equals n³ − (n−2)³, the cubes of a hollow shell; at n = 4 that is 56, and
            // the quota is ceil(56/3) = 19.
            const unsigned total = 6 * n * (n - 2) + 8;
            ASSERT_EQ(world->cubes.size(), total);
            EXPECT_EQ(world->colorQuota, (total + k - 1) / k);
            ASSERT_EQ(world->colorCounts.size(), k);
            std::vector<unsigned> counted(k, 0);
            for (Cube* cube : world->cubes) counted[cube->colorIndex] += 1;
            EXPECT_EQ(counted, world->colorCounts);
            for (unsigned count : world->colorCounts) {
                EXPECT_LE(count, world->colorQuota);
                // Every other colour holds at most quota cubes, so each colour holds at least
                // total − (k−1)·quota, which is 56 − 38 = 18 at n = 4, k = 3.
                EXPECT_GE(count, total - (k - 1) * world->colorQuota);
                EXPECT_GE(count, 2u);
            }
        }

    Build(4, 3);
    std::vector<unsigned> counts = world->colorCounts;
    std::sort(counts.begin(), counts.end());
    // So n = 4, k = 3 gives 18, 19 and 19, and n = 9, k = 2 splits 386 cubes into 193 and 193.
    EXPECT_EQ(counts, (std::vector<unsigned>{18, 19, 19}));
    Build(9, 2);
    EXPECT_EQ(world->colorCounts, (std::vector<unsigned>{193, 193}));
}

TEST_F(WorldTest, NewWorldIsStaticQuietAndPulsing) {
    // The World reads cursorX and cursorY from gInput when it is made, so these values come back.
    input.mouseX = 123.0f;
    input.mouseY = 456.0f;
    Build(5, 4);
    EXPECT_EQ(world->camera, gCamera);
    EXPECT_EQ(world->selected, nullptr);
    EXPECT_TRUE(world->visited.empty());
    EXPECT_EQ(world->cursorX, 123.0f);
    EXPECT_EQ(world->cursorY, 456.0f);
    EXPECT_EQ(world->pulseScale, 1.0f);
    EXPECT_EQ(world->pulseStep, 0.001f);
    std::vector<Entity*> entities(world->cubes.begin(), world->cubes.end());
    entities.push_back(world->coreBox);
    for (Entity* entity : entities) {
        btRigidBody* rb = entity->body->rigidBody;
        EXPECT_TRUE(IsStatic(entity));
        EXPECT_TRUE(rb->isInWorld());
        EXPECT_EQ(rb->getActivationState(), DISABLE_DEACTIVATION);
        // Each body's broadphase group is its desc.group, and its mask accepts all groups.
        EXPECT_EQ(rb->getBroadphaseHandle()->m_collisionFilterGroup, entity->body->desc.group);
        EXPECT_EQ(rb->getBroadphaseHandle()->m_collisionFilterMask, AllGroupsMask);
    }
    EXPECT_EQ(world->coreBox->body->desc.group, CoreGroup);
    EXPECT_EQ(world->cubes[0]->body->desc.group, CubeGroup);
    // Static bodies stay where they were made.
    Step(50);
    EXPECT_EQ(Place(world->cubes[0]), btVector3(world->cubes[0]->position.x, world->cubes[0]->position.y,
                                                world->cubes[0]->position.z));
}

// At n = 4 there are 56 cubes plus the core, 57 bodies of 12 triangles and 24 vertices each;
// destroying the World must bring the counters and the physics world back to zero, whether or not
// cubes were released and simulated.
TEST_F(WorldTest, BuildAndDestroyLeaveCountersAndPhysicsWorldAsBefore) {
    for (bool release : {false, true}) {
        SCOPED_TRACE(release);
        Build(4, 3);
        EXPECT_EQ(gStats->rigidBodyCount, 57);
        EXPECT_EQ(gStats->triangleCount, 57 * 12);
        EXPECT_EQ(gStats->vertexCount, 57 * 24);
        EXPECT_EQ(gDynamicsWorld->getNumCollisionObjects(), 57);
        if (release) {
            for (int i = 0; i < 10; ++i) world->ReleaseCube(world->cubes[i]);
            Step(20);
        }
        gWorld = nullptr;
        world.reset();
        EXPECT_EQ(gStats->rigidBodyCount, 0);
        EXPECT_EQ(gStats->triangleCount, 0);
        EXPECT_EQ(gStats->vertexCount, 0);
        EXPECT_EQ(gDynamicsWorld->getNumCollisionObjects(), 0);
    }
}

// Two Worlds built in one calendar second share a seed, so their colours and endpoints must agree;
// the snapshot stores the endpoints as indices into cubes.
TEST_F(WorldTest, WorldsBuiltInTheSameSecondAreIdentical) {
    struct Board {
        std::vector<int> colors;
        size_t start, goal;
    };
    auto snapshot = [&] {
        Board board;
        for (Cube* cube : world->cubes) board.colors.push_back(cube->colorIndex);
        // A null endpoint maps to cubes.size().
        auto index = [&](Cube* c) { return size_t(std::find(world->cubes.begin(), world->cubes.end(), c) - world->cubes.begin()); };
        board.start = index(world->startCube);
        board.goal = index(world->goalCube);
        return board;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        Build(6, 4);
        const Board a = snapshot();
        Build(6, 4);
        const Board b = snapshot();
        // A change of second between the builds can change the seed, so that attempt is dropped;
        // three tries are allowed.
        if (std::time(nullptr) != before) continue;
        EXPECT_EQ(a.colors, b.colors);
        EXPECT_EQ(a.start, b.start);
        EXPECT_EQ(a.goal, b.goal);
        return;
    }
    FAIL() << "could not build two worlds within one second";
}

// The first cell of every cube in creation order, written out independently of the World:
// the face interiors, then edges E1..E12 j by j, then corners C1..C8.
std::vector<GridPos> CreationCells(unsigned n) {
    const unsigned m = n - 1;
    std::vector<GridPos> cells;  // (face, row, col)
    for (unsigned f = 0; f < 6; ++f)
        for (unsigned c = 1; c < m; ++c)
            for (unsigned r = 1; r < m; ++r) cells.push_back({f, r, c});
    for (unsigned j = 1; j < m; ++j) {
        const GridPos edges[12] = {{0, 0, j}, {0, m, j}, {0, j, 0}, {0, j, m}, {1, 0, j}, {1, m, j},
                                   {1, j, 0}, {1, j, m}, {2, j, 0}, {2, j, m}, {3, j, m}, {3, j, 0}};
        cells.insert(cells.end(), edges, edges + 12);
    }
    const GridPos corners[8] = {{0, m, 0}, {0, m, m}, {0, 0, 0}, {0, 0, m}, {1, 0, 0}, {1, 0, m}, {1, m, 0}, {1, m, m}};
    cells.insert(cells.end(), corners, corners + 8);
    return cells;
}

TEST_F(WorldTest, TheSeedDecidesTheColourOfEveryCell) {
    // The World seeds with the calendar second; the same seed replayed here must give every
    // cell its colour: one draw per try, drawn again while the colour is full. A seed that
    // never fills a colour early shows nothing of the redraw, so the next second is tried.
    const unsigned n = 6, k = 5, quota = 31;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t seed = std::time(nullptr);
        Build(n, k);
        // Build must finish within the second read as the seed, or the replay would use the wrong
        // seed.
        if (std::time(nullptr) != seed) continue;
        std::srand(static_cast<unsigned>(seed));
        std::vector<unsigned> counts(k, 0);
        int redraws = 0;
        // Each cube's colour is replayed in creation order and compared at its first cell.
        for (const GridPos& cell : CreationCells(n)) {
            unsigned c = unsigned(std::rand()) % k;
            while (counts[c] >= quota) {
                c = unsigned(std::rand()) % k;
                ++redraws;
            }
            counts[c] += 1;
            ASSERT_EQ(At(cell.x, cell.y, cell.z)->colorIndex, int(c))
                << "cell " << cell.x << "," << cell.y << "," << cell.z;
        }
        // A seed whose replay made no redraw proves nothing about the redraw, so the loop waits
        // for the next second, polling every 10 ms, and tries again, up to five times.
        if (redraws > 0) return;
        while (std::time(nullptr) == seed) usleep(10000);
    }
    FAIL() << "no world built within one second that draws a colour again";
}

// EndpointDistance is static and takes the face, row and column of two cells plus N; the same cell
// gives 1 and two side-by-side cells give 2.
TEST(WorldEndpointDistance, Table) {
    const struct {
        unsigned fa, ra, ca, fb, rb, cb, n, expected;
    } cases[] = {
        {2, 1, 1, 2, 1, 1, 4, 1},   // same cell
        {2, 1, 1, 2, 1, 2, 4, 2},   // neighbours on one face
        {2, 0, 0, 2, 3, 3, 4, 7},   // across one face
        {0, 2, 3, 1, 2, 3, 4, 9},   // opposite faces, same row and column: 2N + 1
        {1, 0, 0, 0, 0, 0, 9, 19},  // either order
        {4, 1, 2, 5, 3, 0, 4, 13},
        {3, 0, 0, 2, 0, 0, 3, 7},
        {0, 0, 0, 2, 0, 0, 4, 5},   // neighbouring faces: N + 1
        {0, 3, 3, 2, 0, 0, 4, 11},
        {5, 2, 1, 1, 0, 2, 6, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(World::EndpointDistance(c.fa, c.ra, c.ca, c.fb, c.rb, c.cb, c.n), c.expected)
            << c.fa << c.ra << c.ca << " " << c.fb << c.rb << c.cb;
    }
}

// ChooseEndpoints as plainly written, for boards where it ends.
void PlainEndpoints(const World& w, Cube** start, Cube** goal) {
    const unsigned n = w.dimension;
    // The goal bound is the largest colour count; a fresh n = 4, k = 3 board gives 19.
    const unsigned maxCount = *std::max_element(w.colorCounts.begin(), w.colorCounts.end());
    unsigned sf, sr, sc;
    // Each try makes three draws, face then row then column, until a live cell is hit.
    do {
        sf = unsigned(std::rand()) % 6;
        sr = unsigned(std::rand()) % n;
        sc = unsigned(std::rand()) % n;
    } while (!w.Cell(sf, sr, sc));
    *start = w.Cell(sf, sr, sc);
    // This loop never ends if no live cube of another colour lies within the bound.
    for (;;) {
        const unsigned f = unsigned(std::rand()) % 6;
        const unsigned r = unsigned(std::rand()) % n;
        const unsigned c = unsigned(std::rand()) % n;
        Cube* cube = w.Cell(f, r, c);
        if (cube && cube->colorIndex != (*start)->colorIndex &&
            World::EndpointDistance(sf, sr, sc, f, r, c, n) <= maxCount) {
            *goal = cube;
            return;
        }
    }
}

// Reseeding before both calls means equal results show that ChooseEndpoints takes its rand draws
// exactly as PlainEndpoints does on these fresh boards.
TEST_F(WorldTest, EndpointsFollowThePlainDrawsOnFreshBoards) {
    for (unsigned n : {3u, 4u, 7u, 9u})
        for (unsigned k : {2u, 3u, 5u}) {
            Build(n, k);
            for (unsigned seed = 1; seed <= 20; ++seed) {
                SCOPED_TRACE(testing::Message() << "N " << n << " K " << k << " seed " << seed);
                std::srand(seed);
                Cube *start = nullptr, *goal = nullptr;
                PlainEndpoints(*world, &start, &goal);
                std::srand(seed);
                world->ChooseEndpoints();
                ASSERT_EQ(world->startCube, start);
                ASSERT_EQ(world->goalCube, goal);
                EXPECT_NE(start->colorIndex, goal->colorIndex);
            }
        }
}

// Late boards where the plain goal draw could never end.
TEST_F(WorldTest, EndpointsEndWhereNoGoalLiesWithinTheBound) {
    Build(4, 3);
    PaintAll(1);
    // Live: three cubes of colour 0 in a row of the front face and two of colour 2 on the back.
    std::set<Cube*> keep = {At(2, 1, 0), At(2, 1, 1), At(2, 1, 2), At(3, 1, 1), At(3, 2, 1)};
    for (Cube* cube : world->cubes)
        if (!keep.count(cube)) world->ReleaseCube(cube);
    for (int i = 0; i < 3; ++i) Paint(At(2, 1, i), 0);
    Paint(At(3, 1, 1), 2);
    Paint(At(3, 2, 1), 2);
    ASSERT_EQ(world->colorCounts, (std::vector<unsigned>{3, 0, 2}));

    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::srand(seed);
        world->ChooseEndpoints();
        ASSERT_TRUE(keep.count(world->startCube));
        ASSERT_TRUE(keep.count(world->goalCube));
        ASSERT_NE(world->startCube->colorIndex, world->goalCube->colorIndex);
    }
    // Starting at the middle of the front row, the nearest back cube is the upper one.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::srand(seed);
        world->ChooseEndpoints();
        if (world->startCube != At(2, 1, 1)) continue;
        EXPECT_EQ(world->goalCube, At(3, 1, 1));
    }
}

// The bound is 6, the largest count, and only the front cubes have a partner of the other colour
// within it, so a start drawn on the back must be drawn again.
TEST_F(WorldTest, EndpointsRedrawTheStartWhenOnlyOtherStartsHaveAGoal) {
    Build(4, 2);
    PaintAll(0);
    // Front: two cubes of colour 1 above two of colour 0. Back: four of colour 0, all beyond the
    // bound (6) of every colour-1 cube, so a start drawn there has no goal.
    const std::set<Cube*> front = {At(2, 1, 1), At(2, 1, 2), At(2, 2, 1), At(2, 2, 2)};
    std::set<Cube*> keep = {At(3, 1, 1), At(3, 1, 2), At(3, 2, 1), At(3, 2, 2)};
    keep.insert(front.begin(), front.end());
    for (Cube* cube : world->cubes)
        if (!keep.count(cube)) world->ReleaseCube(cube);
    Paint(At(2, 1, 1), 1);
    Paint(At(2, 1, 2), 1);
    ASSERT_EQ(world->colorCounts, (std::vector<unsigned>{6, 2}));

    int redrawn = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::srand(seed);
        Cube* firstStart;
        // Replays the first start draw, three calls per try until a live cell is hit, to count the
        // seeds whose first start lands on the back.
        do {
            const unsigned f = unsigned(std::rand()) % 6, r = unsigned(std::rand()) % 4, c = unsigned(std::rand()) % 4;
            firstStart = world->Cell(f, r, c);
        } while (!firstStart);
        if (!front.count(firstStart)) ++redrawn;

        std::srand(seed);
        world->ChooseEndpoints();
        ASSERT_TRUE(front.count(world->startCube));
        ASSERT_TRUE(front.count(world->goalCube));
        ASSERT_NE(world->startCube->colorIndex, world->goalCube->colorIndex);
    }
    // At least one of the 40 seeds must exercise the redraw.
    EXPECT_GT(redrawn, 0);
}

// With a single colour no goal can exist: the start is still a live cube and goalCube stays null.
TEST_F(WorldTest, EndpointsOfASingleColourBoardHaveNoGoal) {
    Build(3, 2);
    PaintAll(0);
    std::srand(5);
    world->ChooseEndpoints();
    EXPECT_TRUE(IsLive(world->startCube));
    EXPECT_EQ(world->goalCube, nullptr);
}

}  // namespace
