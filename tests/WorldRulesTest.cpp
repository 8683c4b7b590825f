// WorldRulesTest.cpp -- clicks, neighbours, swap, flood search, release and the end-of-move check.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "WorldFixture.h"

namespace {

class WorldRulesTest : public WorldFixture {};

struct RandomPair {
    float r1, r2;
};
// Makes the two rand calls, r1 then r2, that the tests expect ReleaseCube to make for a release
// velocity; each value lies in -10000..9999, and reseeding srand the same way before this call and
// before ReleaseCube makes the two match.
RandomPair NextVelocityDraws() {
    const int r1 = std::rand() % 20000 - 10000;
    const int r2 = std::rand() % 20000 - 10000;
    return {float(r1), float(r2)};
}

// Builds N = 3 with two colours and releases the centre of the right face, so one cell is empty
// while the cube beside it stays live.
TEST_F(WorldRulesTest, NeighboursAreCubesSideBySideInSomeGrid) {
    Build(3, 2);
    Cube* released = At(5, 1, 1);
    Cube* besideReleased = At(5, 1, 0);
    world->ReleaseCube(released);
    // In grid positions, (0,2,1) is (1,0,0) and (2,1,1) is (1,1,0), one step apart; the two face
    // centres are (1,0,1) and (1,1,0), which differ on two axes; (2,1,2) and (2,2,0) follow each
    // other in scan order but are not side by side.
    const struct {
        const char* name;
        Cube *a, *b;
        bool expected;
    } cases[] = {
        {"same face", At(2, 1, 1), At(2, 1, 2), true},
        {"top edge over the front centre", At(0, 2, 1), At(2, 1, 1), true},
        {"corner beside a left-face cube", At(2, 0, 0), At(4, 0, 1), true},
        {"corner beside a top cube", At(2, 0, 0), At(0, 2, 1), true},
        {"face centres of touching faces", At(0, 1, 1), At(2, 1, 1), false},
        {"diagonal", At(2, 0, 0), At(2, 1, 1), false},
        {"itself", At(2, 1, 1), At(2, 1, 1), false},
        {"last of a row and first of the next", At(2, 1, 2), At(2, 2, 0), false},
        {"none", At(2, 1, 1), nullptr, false},
        {"none beside a released cell", besideReleased, nullptr, false},
        {"released", released, besideReleased, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both argument orders are checked, so AreAdjacent must be symmetric and must reject null
        // on either side.
        EXPECT_EQ(world->AreAdjacent(c.a, c.b), c.expected);
        EXPECT_EQ(world->AreAdjacent(c.b, c.a), c.expected);
    }
}

// Live cubes X, Y (neighbours) and W (far off) of colour 1, and R released; the pulsing cubes
// lie on the top and bottom, where no swap here joins them.
class WorldClickTest : public WorldFixture {
protected:
    // The board is built once here, and the table test calls Prepare again for each case.
    void SetUp() override {
        WorldFixture::SetUp();
        Prepare();
    }
    // Start and goal each get a second cube of their colour, (0,2,2) and (1,2,2), so no colour is
    // left with one cube, which the end-of-move check treats as a loss; X, Y and W keep colour 1.
    void Prepare() {
        Build(4, 3);
        PaintAll(1);
        Paint(At(0, 1, 1), 0);
        Paint(At(0, 2, 2), 0);
        Paint(At(1, 1, 1), 2);
        Paint(At(1, 2, 2), 2);
        world->startCube = At(0, 1, 1);
        world->goalCube = At(1, 1, 1);
        // X and Y sit side by side on the front face, W is on the back face and R is on the left
        // face.
        cubes = {{'X', At(2, 1, 1)}, {'Y', At(2, 1, 2)}, {'W', At(3, 1, 1)}, {'R', At(4, 1, 1)}};
        // R is grey and dynamic from here on, yet a click can still select it.
        world->ReleaseCube(cubes['R']);
    }
    std::map<char, Cube*> cubes;
};

TEST_F(WorldClickTest, ClicksSelectDeselectIgnoreRejectAndSwap) {
    struct Click {
        char target;
        const char* sounds;
        char selectedAfter;  // '-' for none
    };
    const struct {
        const char* name;
        std::vector<Click> clicks;
    } cases[] = {
        {"select", {{'X', "CubeSelect", 'X'}}},
        {"deselect silently, then select again", {{'X', "CubeSelect", 'X'}, {'X', "", '-'}, {'X', "CubeSelect", 'X'}}},
        {"grey released cube ignored", {{'X', "CubeSelect", 'X'}, {'R', "", 'X'}}},
        {"not a neighbour", {{'X', "CubeSelect", 'X'}, {'W', "BadSelect", '-'}}},
        {"neighbour swapped", {{'X', "CubeSelect", 'X'}, {'Y', "CubeSwap", '-'}}},
        {"released cube selected, then rejected", {{'R', "CubeSelect", 'R'}, {'X', "BadSelect", '-'}}},
        {"released cube deselected", {{'R', "CubeSelect", 'R'}, {'R', "", '-'}, {'X', "CubeSelect", 'X'}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the board, so no selection, colour or swap carries over from an
        // earlier case.
        Prepare();
        const std::vector<unsigned> counts = world->colorCounts;
        for (const Click& click : c.clicks) {
            // Sounds are cleared before each click, so each expected string belongs to that click
            // alone.
            StopSounds();
            world->OnCubeClicked(cubes[click.target]);
            EXPECT_EQ(PlayedSounds(), click.sounds) << "click on " << click.target;
            EXPECT_EQ(world->selected, click.selectedAfter == '-' ? nullptr : cubes[click.selectedAfter]);
            for (const auto& entry : cubes) {
                Cube* cube = entry.second;
                // R is exempt only while it is grey; after a select and a deselect it shows
                // CubeColors and is checked like the others.
                const bool wasGrey = entry.first == 'R' && cube->color == ReleasedColor;
                // The selected cube shows the HighlightColors entry for its index, and every other
                // checked cube shows its CubeColors entry.
                if (cube == world->selected) {
                    EXPECT_EQ(cube->color, HighlightColors[cube->colorIndex]) << entry.first;
                } else if (!wasGrey) {
                    EXPECT_EQ(cube->color, CubeColors[cube->colorIndex]) << entry.first;
                }
            }
        }
        // Swaps of same-coloured cubes change no colour; nothing here releases or counts anew.
        EXPECT_EQ(world->colorCounts, counts);
        // No case recolours X, Y or W, and R stays out of every cell and stays dynamic whatever
        // was clicked.
        for (char name : {'X', 'Y', 'W'}) EXPECT_EQ(cubes[name]->colorIndex, 1);
        EXPECT_FALSE(IsLive(cubes['R']));
        EXPECT_FALSE(IsStatic(cubes['R']));
    }
}

// Selecting and then deselecting R gives it CubeColors[1] in place of grey; with X then selected,
// a click on R is refused with BadSelect and X loses its highlight.
TEST_F(WorldClickTest, ARecolouredReleasedCubeIsARejectedClick) {
    Cube* r = cubes['R'];
    world->OnCubeClicked(r);
    world->OnCubeClicked(r);
    ASSERT_EQ(r->color, CubeColors[1]);
    world->OnCubeClicked(cubes['X']);
    StopSounds();
    world->OnCubeClicked(r);
    EXPECT_EQ(PlayedSounds(), "BadSelect");
    EXPECT_EQ(world->selected, nullptr);
    EXPECT_EQ(cubes['X']->color, CubeColors[1]);
}

// Y is painted colour 2 so the swap can be seen; only colorIndex and color trade places, while
// each cube keeps its cell and its position (only x is compared), and no path forms, so play goes
// on.
TEST_F(WorldClickTest, SwapExchangesColourAndIndexOnly) {
    Cube* x = cubes['X'];
    Cube* y = cubes['Y'];
    Paint(y, 2);
    const D3DXVECTOR4 xPlace = x->position, yPlace = y->position;
    world->OnCubeClicked(x);
    world->OnCubeClicked(y);
    EXPECT_EQ(x->colorIndex, 2);
    EXPECT_EQ(y->colorIndex, 1);
    EXPECT_EQ(x->color, CubeColors[2]);
    EXPECT_EQ(y->color, CubeColors[1]);
    EXPECT_EQ(At(2, 1, 1), x);
    EXPECT_EQ(At(2, 1, 2), y);
    EXPECT_EQ(x->position.x, xPlace.x);
    EXPECT_EQ(y->position.x, yPlace.x);
    EXPECT_EQ(gGameState, Playing);
}

// With every cube in colour 0 at N = 4 the search reaches all 56 cubes; the order shows that it
// recurses into the first unvisited neighbour it finds, checking the faces in index order and,
// within each face, left, right, up and then down.
TEST_F(WorldRulesTest, FloodSearchVisitsDepthFirstInScanOrder) {
    Build(4, 2);
    PaintAll(0);
    world->startCube = At(2, 1, 1);
    world->goalCube = At(3, 2, 2);
    // The result is true because the goal was reached, yet all 56 cubes are visited, so reaching
    // the goal does not stop the search.
    EXPECT_TRUE(world->FloodSearch(world->startCube, true));
    ASSERT_EQ(world->visited.size(), 56u);
    // Left before right before up before down, faces in order, each cube once.
    const std::vector<Cube*> prefix(world->visited.begin(), world->visited.begin() + 4);
    // Trace: (2,1,0) has no left cell and its right cell is already visited, so its up cell
    // (2,0,0) comes next; that corner is met first on the top face as (0,3,0), whose right
    // neighbour (0,3,1) comes fourth.
    EXPECT_EQ(prefix, (std::vector<Cube*>{At(2, 1, 1), At(2, 1, 0), At(2, 0, 0), At(0, 3, 1)}));
    EXPECT_EQ(std::set<Cube*>(world->visited.begin(), world->visited.end()).size(), 56u);

    // A cube already visited: false, nothing added.
    EXPECT_FALSE(world->FloodSearch(world->goalCube, true));
    EXPECT_EQ(world->visited.size(), 56u);
    // A search leaves visited filled, so the test clears it before the next search.
    world->visited.clear();

    // A search starting at the goal finds it.
    Paint(world->goalCube, 1);
    world->startCube = world->goalCube;
    EXPECT_TRUE(world->FloodSearch(world->goalCube, true));
    EXPECT_EQ(world->visited.size(), 1u);
    world->visited.clear();
}

// The filter colour is that of the start cube, 0, not that of At(2,1,1); that cube is colour 1 and
// is still visited as the first cube.
TEST_F(WorldRulesTest, FloodSearchFiltersByTheStartColourFromAnyCube) {
    Build(4, 3);
    PaintAll(1);
    world->startCube = At(0, 1, 1);
    Paint(world->startCube, 0);
    world->goalCube = At(1, 1, 1);
    Paint(world->goalCube, 2);
    // From a colour-1 cube, only its colour-0 neighbours (and theirs) are searched.
    Paint(At(2, 1, 2), 0);
    Paint(At(2, 1, 3), 0);
    Paint(At(2, 2, 1), 0);
    EXPECT_FALSE(world->FloodSearch(At(2, 1, 1), true));
    // From (2,1,1) the run to the right, (2,1,2) and then (2,1,3), is followed first; back at
    // (2,1,1), the cell below, (2,2,1), comes last, and the goal on the bottom face is never
    // reached.
    EXPECT_EQ(world->visited, (std::vector<Cube*>{At(2, 1, 1), At(2, 1, 2), At(2, 1, 3), At(2, 2, 1)}));
    world->visited.clear();

    // With false no colour is checked, so all 56 cubes are visited and the goal is found.
    EXPECT_TRUE(world->FloodSearch(At(2, 1, 1), false));
    EXPECT_EQ(world->visited.size(), 56u);
    world->visited.clear();
}

TEST_F(WorldRulesTest, TheSearchGoesOnPastTheGoal) {
    // Start S, goal G and C in one colour, C touching only G: reaching G must not end the search.
    Build(4, 3);
    PaintAll(1);
    Cube* s = At(2, 1, 1);
    Cube* g = At(2, 1, 2);
    Cube* c = At(2, 1, 3);
    for (Cube* cube : {s, g, c}) Paint(cube, 0);
    Paint(At(3, 1, 1), 2);  // two cubes of a third colour keep the game going
    Paint(At(3, 1, 2), 2);
    world->startCube = s;
    world->goalCube = g;
    StopSounds();
    // CheckBoard is called directly, without a swap, so PathClear is the only sound; c is released
    // even though only g touches it.
    world->CheckBoard();
    for (Cube* cube : {s, g, c}) EXPECT_FALSE(IsLive(cube));
    // Colour 0 goes from 3 cubes to none, and with colours 1 and 2 still on the board the game
    // does not end.
    EXPECT_EQ(world->colorCounts[0], 0u);
    EXPECT_EQ(gGameState, Playing);
    EXPECT_EQ(PlayedSounds(), "PathClear");
}

// Each case gives a cell, the face whose outward throw the release uses and the number of cells
// the cube fills; a cube on several faces is thrown out of the face with the highest index, 4 for
// the top-front-left corner and 3 for the top-back edge.
TEST_F(WorldRulesTest, ReleaseThrowsEachCubeOutOfItsHighestFace) {
    const struct {
        const char* name;
        unsigned face, row, col;
        int releaseFace;
        int cells;
    } cases[] = {
        {"top", 0, 1, 1, 0, 1},    {"bottom", 1, 1, 1, 1, 1}, {"front", 2, 1, 1, 2, 1},
        {"back", 3, 1, 1, 3, 1},   {"left", 4, 1, 1, 4, 1},   {"right", 5, 1, 1, 5, 1},
        {"corner of top, front and left", 2, 0, 0, 4, 3},     {"edge of top and back", 0, 0, 1, 3, 2},
    };
    // Outward normal of each face, and the velocity made from the two draws.
    const btVector3 normals[6] = {{0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};
    // The outward axis gets a fixed speed, 80 upward for the top face and 50 for every other face;
    // the other two axes take the draws divided by 500 on the top face and by 1000 elsewhere, so
    // r1 = -10000 gives -20 on the top face's z axis and -10 on the others.
    auto velocity = [](int face, RandomPair r) {
        switch (face) {
            case 0: return btVector3(r.r2 / 500.0f, 80, r.r1 / 500.0f);
            case 1: return btVector3(r.r2 / 1000.0f, -50, r.r1 / 1000.0f);
            case 2: return btVector3(r.r2 / 1000.0f, r.r1 / 1000.0f, -50);
            case 3: return btVector3(r.r2 / 1000.0f, r.r1 / 1000.0f, 50);
            case 4: return btVector3(-50, r.r2 / 1000.0f, r.r1 / 1000.0f);
            default: return btVector3(50, r.r2 / 1000.0f, r.r1 / 1000.0f);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(4, 3);
        Cube* cube = At(c.face, c.row, c.col);
        const int color = cube->colorIndex;
        const unsigned before = world->colorCounts[color];
        int cells = 0;
        // Counts the face grids that hold this cube: 1 inside a face, 2 on an edge and 3 at a
        // corner.
        for (const auto& grid : world->faces) cells += int(std::count(grid.begin(), grid.end(), cube));
        EXPECT_EQ(cells, c.cells);

        // Reseeding with 99 before both calls makes ReleaseCube see the same two draws as the
        // expected velocity.
        std::srand(99);
        const btVector3 expected = velocity(c.releaseFace, NextVelocityDraws());
        std::srand(99);
        world->ReleaseCube(cube);

        EXPECT_FALSE(IsLive(cube));
        EXPECT_EQ(Velocity(cube), expected);
        EXPECT_EQ(cube->body->rigidBody->getAngularVelocity(), btVector3(0, 0, 0));
        EXPECT_EQ(cube->color, ReleasedColor);
        // Release greys the cube but keeps its colorIndex, while the count for its colour goes
        // down by one.
        EXPECT_EQ(cube->colorIndex, color);
        EXPECT_EQ(world->colorCounts[color], before - 1);
        btRigidBody* rb = cube->body->rigidBody;
        // An inverse mass of 1/400 is one over the square of the edge, 20.
        EXPECT_EQ(rb->getInvMass(), 1.0f / 400.0f);
        EXPECT_TRUE(rb->isInWorld());
        // The body never sleeps, and it stays in the cube collision group.
        EXPECT_EQ(rb->getActivationState(), DISABLE_DEACTIVATION);
        EXPECT_EQ(rb->getBroadphaseHandle()->m_collisionFilterGroup, CubeGroup);

        const btVector3 start = Place(cube);
        Step(100);
        // After 100 calls, about 0.1 s, the cube has moved more than 3 units outward along that
        // face's normal.
        EXPECT_GT((Place(cube) - start).dot(normals[c.releaseFace]), 3.0f);
    }
}

// The pulsed size of 22 sets the mass to 22² = 484, and release leaves the size as it is.
TEST_F(WorldRulesTest, AReleasedPulsingCubeWeighsTheSquareOfItsPulsedSize) {
    Build(4, 3);
    Cube* start = world->startCube;
    start->size = 22.0f;
    world->ReleaseCube(start);
    EXPECT_EQ(start->body->rigidBody->getInvMass(), 1.0f / 484.0f);
    EXPECT_EQ(start->size, 22.0f);
}

// The front face of N = 4: start S and B above the goal G, with A right of G. Swapping G and A
// joins S, B and G.
class WorldJoinTest : public WorldFixture {
protected:
    // S is at (2,1,1) over B at (2,2,1), which is left of G; after the swap G takes colour 0 from
    // A and A takes goalColor, so S, B and G form one colour-0 path from start to goal, while rest
    // colours every other live cube.
    void Prepare(unsigned k, int rest, int goalColor) {
        Build(4, k);
        PaintAll(rest);
        s = At(2, 1, 1);
        b = At(2, 2, 1);
        g = At(2, 2, 2);
        a = At(2, 2, 3);
        for (Cube* cube : {s, b, a}) Paint(cube, 0);
        Paint(g, goalColor);
        world->startCube = s;
        world->goalCube = g;
    }
    // A is selected and then G is clicked, with sounds cleared in between, so only the swap and
    // the check after it are heard.
    void SwapGoal() {
        StopSounds();
        world->OnCubeClicked(a);
        StopSounds();
        world->OnCubeClicked(g);
    }
    // A released cube is out of every cell and is no longer static.
    void ExpectReleased(Cube* cube) {
        EXPECT_FALSE(IsLive(cube));
        EXPECT_FALSE(IsStatic(cube));
    }
    Cube *s = nullptr, *b = nullptr, *g = nullptr, *a = nullptr;
};

TEST_F(WorldJoinTest, AJoinReleasesTheRegionInVisitOrderAndPlayGoesOn) {
    Prepare(3, 1, 2);
    // The back face gets two colour-2 cubes and two colour-0 cubes, so neither colour drops to one
    // cube after the clear.
    for (Cube* cube : {At(3, 1, 1), At(3, 1, 2), At(3, 2, 1), At(3, 2, 2)}) Paint(cube, 2);
    Paint(At(3, 2, 1), 0);  // colour 0 elsewhere, not joined to the start
    Paint(At(3, 2, 2), 0);
    // All three released cubes are interior cells of the front face, so each velocity uses the
    // front formula, drawn in the order S, B, G in which the search visits them.
    std::srand(4);
    std::vector<btVector3> expected;
    for (int i = 0; i < 3; ++i) {
        const RandomPair r = NextVelocityDraws();
        expected.push_back(btVector3(r.r2 / 1000.0f, r.r1 / 1000.0f, -50));
    }
    std::srand(4);
    SwapGoal();

    EXPECT_EQ(PlayedSounds(), "CubeSwap PathClear");
    EXPECT_EQ(gGameState, Playing);
    EXPECT_EQ(world->selected, nullptr);
    EXPECT_TRUE(world->visited.empty());
    const Cube* order[3] = {s, b, g};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectReleased(const_cast<Cube*>(order[i]));
        EXPECT_EQ(order[i]->color, ReleasedColor);
        EXPECT_EQ(Velocity(order[i]), expected[i]);
    }
    EXPECT_TRUE(IsLive(At(3, 2, 2)));
    // Counts trace: Prepare leaves {3, 52, 1}, the four back cubes make it {3, 48, 5} and the two
    // repaints {5, 48, 3}; the swap keeps these, and releasing S, B and G gives {2, 48, 3}.
    EXPECT_EQ(world->colorCounts, (std::vector<unsigned>{2, 48, 3}));
    // The core stays ReleasedColor while play goes on.
    EXPECT_EQ(world->coreBox->color, ReleasedColor);
    // New pulsing cubes, live and of two colours.
    ASSERT_TRUE(world->startCube && world->goalCube);
    EXPECT_TRUE(IsLive(world->startCube));
    EXPECT_TRUE(IsLive(world->goalCube));
    EXPECT_NE(world->startCube->colorIndex, world->goalCube->colorIndex);
}

// The first swap trades B with the colour-1 cube below it, but G is still colour 2 rather than the
// start's colour, so no path forms; the second swap trades two colour-1 cubes.
TEST_F(WorldJoinTest, ASwapThatJoinsNothingEndsNothing) {
    Prepare(3, 1, 2);
    // A second colour-2 cube keeps the check from finding colour 2 down to the lone goal.
    Paint(At(3, 1, 1), 2);
    // Swap two cubes of different colours away from the goal, then two of the same colour.
    for (auto pair : {std::pair<Cube*, Cube*>{b, At(2, 3, 1)}, std::pair<Cube*, Cube*>{At(3, 2, 2), At(3, 2, 1)}}) {
        const std::vector<unsigned> counts = world->colorCounts;
        const std::set<Cube*> live = LiveCubes();
        StopSounds();
        world->OnCubeClicked(pair.first);
        StopSounds();
        world->OnCubeClicked(pair.second);
        EXPECT_EQ(PlayedSounds(), "CubeSwap");
        EXPECT_EQ(gGameState, Playing);
        EXPECT_EQ(world->colorCounts, counts);
        EXPECT_EQ(LiveCubes(), live);
        EXPECT_EQ(world->startCube, s);
        EXPECT_EQ(world->goalCube, g);
        EXPECT_TRUE(world->visited.empty());
    }
}

// Colour 0 holds S, B, A and lone; after the swap G is colour 0 and A is colour 2, so clearing S,
// B and G leaves lone as the only colour-0 cube, while colour 2 has A and (3,1,1).
TEST_F(WorldJoinTest, AColourLeftWithOneCubeLosesAndEverythingFalls) {
    Prepare(3, 1, 2);
    Cube* lone = At(0, 1, 1);
    Paint(lone, 0);
    Paint(At(3, 1, 1), 2);
    SwapGoal();

    EXPECT_EQ(PlayedSounds(), "CubeSwap Death");
    EXPECT_EQ(gGameState, GameOver);
    EXPECT_EQ(world->colorCounts[0], 1u);
    // On a loss the core turns CoreLostColor and becomes dynamic with inverse mass 1/1600, one
    // over the square of its edge, 40, and every cube becomes dynamic as well.
    EXPECT_EQ(world->coreBox->color, CoreLostColor);
    EXPECT_FALSE(IsStatic(world->coreBox));
    EXPECT_EQ(world->coreBox->body->rigidBody->getInvMass(), 1.0f / 1600.0f);
    for (Cube* cube : world->cubes) {
        EXPECT_FALSE(IsStatic(cube));
        EXPECT_TRUE(cube->body->rigidBody->isInWorld());
    }
    // Live cubes keep their colours and cells; the released region keeps flying outward.
    EXPECT_TRUE(IsLive(lone));
    EXPECT_EQ(lone->color, CubeColors[0]);
    EXPECT_EQ(Velocity(s).z(), -50.0f);
    // The endpoints are not drawn again after a loss.
    EXPECT_EQ(world->startCube, s);
    EXPECT_EQ(world->goalCube, g);
    const btVector3 before = Place(lone);
    // Over 200 calls the lone cube's y drops, so the freed bodies fall.
    Step(200);
    EXPECT_LT(Place(lone).y(), before.y() - 0.1f);
}

// With two colours and the goal already colour 1, the swap gives G colour 0 and clearing S, B and
// G empties colour 0; the 53 colour-1 cubes left all touch, so they are released too, the game is
// won and the core stays static.
TEST_F(WorldJoinTest, OneColourLeftInOneGroupIsReleasedAndWins) {
    Prepare(2, 1, 1);
    SwapGoal();
    EXPECT_EQ(PlayedSounds(), "CubeSwap Win");
    EXPECT_EQ(gGameState, Won);
    EXPECT_EQ(world->coreBox->color, CoreWonColor);
    EXPECT_TRUE(IsStatic(world->coreBox));
    EXPECT_EQ(world->colorCounts, (std::vector<unsigned>{0, 0}));
    for (Cube* cube : world->cubes) ExpectReleased(cube);
    EXPECT_TRUE(world->visited.empty());
}

// All 26 cubes share colour 0, so the path from the front centre to the back centre clears the
// whole shell, and only Win is heard.
TEST_F(WorldRulesTest, AJoinThatEmptiesTheShellWins) {
    Build(3, 2);
    PaintAll(0);
    world->startCube = At(2, 1, 1);
    world->goalCube = At(3, 1, 1);
    world->CheckBoard();
    EXPECT_EQ(PlayedSounds(), "Win");
    EXPECT_EQ(gGameState, Won);
    EXPECT_EQ(world->coreBox->color, CoreWonColor);
    EXPECT_TRUE(LiveCubes().empty());
}

// The end-of-move check when only a few cubes are left and no path was cleared.
TEST_F(WorldRulesTest, FewCubesLeftEndTheGameByTheirColoursAndGroups) {
    // Each case keeps the listed cubes live and releases the rest; with no endpoints, CheckBoard
    // judges only what is left: no cube left wins, a colour with one cube or groups that do not
    // touch lose, one joined colour wins, and two colours in one touching group play on.
    struct Kept {
        unsigned face, row, col;
        int color;
    };
    const struct {
        const char* name;
        std::vector<Kept> kept;
        GameState state;
        const char* sounds;
    } cases[] = {
        {"none", {}, Won, "Win"},
        {"one", {{2, 1, 1, 0}}, GameOver, "Death"},
        {"two of a colour side by side", {{2, 1, 1, 0}, {2, 1, 2, 0}}, Won, "Win"},
        {"two of a colour apart", {{2, 1, 1, 0}, {3, 1, 1, 0}}, GameOver, "Death"},
        {"two of two colours", {{2, 1, 1, 0}, {2, 1, 2, 1}}, GameOver, "Death"},
        {"three of a colour in a row", {{2, 1, 0, 1}, {2, 1, 1, 1}, {2, 1, 2, 1}}, Won, "Win"},
        {"two touching pairs of two colours", {{2, 1, 0, 0}, {2, 1, 1, 0}, {2, 2, 0, 1}, {2, 2, 1, 1}}, Playing, ""},
        {"two pairs of two colours apart", {{2, 1, 0, 0}, {2, 1, 1, 0}, {3, 1, 0, 1}, {3, 1, 1, 1}}, GameOver, "Death"},
        // Cubes found only by the last face, or only in the first row of each face they are on.
        {"two of a colour on the right face alone", {{5, 1, 1, 0}, {5, 1, 2, 0}}, Won, "Win"},
        {"two of a colour on first rows alone", {{0, 0, 1, 1}, {0, 0, 2, 1}}, Won, "Win"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(4, 2);
        // An earlier case may have ended the game, so each check starts from Playing.
        gGameState = Playing;
        PaintAll(0);
        std::set<Cube*> kept;
        for (const Kept& k : c.kept) {
            Cube* cube = At(k.face, k.row, k.col);
            Paint(cube, k.color);
            kept.insert(cube);
        }
        for (Cube* cube : std::vector<Cube*>(world->cubes))
            if (!kept.count(cube)) world->ReleaseCube(cube);
        ASSERT_EQ(LiveCubes(), kept);
        // With null endpoints no path search can clear anything.
        world->startCube = nullptr;
        world->goalCube = nullptr;
        StopSounds();
        world->CheckBoard();
        EXPECT_EQ(gGameState, c.state);
        EXPECT_EQ(PlayedSounds(), c.sounds);
        // A win releases every cube left, while the other outcomes keep them live.
        EXPECT_EQ(LiveCubes().empty(), c.state == Won);
        // The core colour follows the outcome: CoreWonColor, CoreLostColor or, during play, the
        // unchanged ReleasedColor.
        EXPECT_EQ(world->coreBox->color, c.state == Won        ? CoreWonColor
                                         : c.state == GameOver ? CoreLostColor
                                                               : ReleasedColor);
        EXPECT_TRUE(world->visited.empty());
    }
}

// At N = 3 the y positions are 23, 1 and -21 for grid rows 0, 1 and 2, so y == 1 picks the 8 cubes
// of the middle ring and leaves 9 cubes on top and 9 on the bottom.
TEST_F(WorldRulesTest, GroupsThatFellApartLoseWhateverTheirColours) {
    Build(3, 2);
    PaintAll(1);
    // Take out the middle layer: the top and bottom layers no longer touch.
    for (Cube* cube : std::vector<Cube*>(world->cubes))
        if (cube->position.y == 1.0f) world->ReleaseCube(cube);
    ASSERT_EQ(LiveCubes().size(), 18u);
    // On the top face S, B and G become a colour-0 path once G swaps with A.
    Cube *s = At(0, 0, 0), *b = At(0, 0, 1), *g = At(0, 1, 1), *a = At(0, 1, 2);
    for (Cube* cube : {s, b, a}) Paint(cube, 0);
    world->startCube = s;
    world->goalCube = g;
    world->OnCubeClicked(a);
    StopSounds();
    world->OnCubeClicked(g);
    EXPECT_EQ(PlayedSounds(), "CubeSwap Death");
    EXPECT_EQ(gGameState, GameOver);
    // After the clear, 15 colour-1 cubes remain, 6 on top and 9 below, in two groups that do not
    // touch, so the game is lost even though only one colour is left.
    EXPECT_EQ(world->colorCounts, (std::vector<unsigned>{0, 15}));
    EXPECT_EQ(world->coreBox->color, CoreLostColor);
    EXPECT_TRUE(world->visited.empty());
}

}  // namespace
