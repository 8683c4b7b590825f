// WorldUpdateTest.cpp -- the World's update: pick ray, cursor, pulse, picking through real rays, long games.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "WorldFixture.h"

namespace {

// Fixture helpers that aim the World's cursor at world points and work out independently which
// body or cube a ray should reach, so the tests can check the World's own choice.
class WorldUpdateTest : public WorldFixture {
protected:
    // The screen point under which a world point lies for the World's camera.
    void Aim(const btVector3& point) {
        const D3DXVECTOR3 p(point.x(), point.y(), point.z());
        D3DXMATRIX viewProjection;
        // View then projection, and D3DXVec3TransformCoord divides by w, so ndc holds normalised
        // device coordinates in [-1, 1] for points in view.
        D3DXMatrixMultiply(&viewProjection, &world->camera->view, &world->camera->projection);
        D3DXVECTOR3 ndc;
        D3DXVec3TransformCoord(&ndc, &p, &viewProjection);
        // Maps x from [-1, 1] onto [0, 1280] and flips y onto [0, 800], so ndc (0, 0) lands at
        // cursor (640, 400) and ndc.y = 1 at cursorY = 0.
        world->cursorX = (ndc.x + 1.0f) * 640.0f;
        world->cursorY = (1.0f - ndc.y) * 400.0f;
    }
    // The button is held for exactly one update and then released, so later UpdateWorld calls in
    // the same test don't press again.
    void Press() {
        input.leftPressed = true;
        UpdateWorld();
        input.leftPressed = false;
    }
    // The first body the current ray meets.
    Entity* FirstHit() const {
        // Uses the ray the World stored on its last update, so a Press must come before this is
        // called.
        const btVector3 from(world->rayFrom.x, world->rayFrom.y, world->rayFrom.z);
        const btVector3 to(world->rayTo.x, world->rayTo.y, world->rayTo.z);
        btCollisionWorld::ClosestRayResultCallback closest(from, to);
        gDynamicsWorld->rayTest(from, to, closest);
        // Bodies carry their Entity as the user pointer; a miss returns null.
        return closest.hasHit() ? static_cast<Entity*>(closest.m_collisionObject->getUserPointer()) : nullptr;
    }
    // The live cube whose box the current ray enters first, by a slab test on the creation places.
    Cube* NearestLiveCubeOnRay() const {
        const float from[3] = {world->rayFrom.x, world->rayFrom.y, world->rayFrom.z};
        const float to[3] = {world->rayTo.x, world->rayTo.y, world->rayTo.z};
        Cube* best = nullptr;
        // Starts above any reachable entry t in [0, 1], so the first box the ray crosses always
        // replaces it.
        float bestT = 2.0f;
        for (Cube* cube : LiveCubes()) {
            const float centre[3] = {cube->position.x, cube->position.y, cube->position.z};
            float enter = 0.0f, leave = 1.0f;
            for (int axis = 0; axis < 3; ++axis) {
                const float d = to[axis] - from[axis];
                const float lo = centre[axis] - 10.0f - from[axis], hi = centre[axis] + 10.0f - from[axis];
                if (d == 0.0f) {
                    // A ray parallel to this slab and outside it can never enter the box; an entry
                    // of 2 exceeds any exit (at most 1), so the box is rejected below.
                    if (lo > 0.0f || hi < 0.0f) enter = 2.0f;
                    continue;
                }
                float t0 = lo / d, t1 = hi / d;
                if (t0 > t1) std::swap(t0, t1);
                enter = std::max(enter, t0);
                leave = std::min(leave, t1);
            }
            // The strict comparison keeps the earlier cube in LiveCubes order when two boxes are
            // entered at the same t.
            if (enter <= leave && enter < bestT) {
                best = cube;
                bestT = enter;
            }
        }
        return best;
    }
};

TEST_F(WorldUpdateTest, ScreenToWorldGivesThePointAtFarDepth) {
    // p22 is cot(fov/2) for a 45 degree field of view, and p11 divides it by the 1280/800 aspect
    // ratio. At view depth 5000 a screen corner lies 5000/p11 across and 5000/p22 up; the eye sits
    // at z = -150 (compare rayFrom below), so that depth is world z 4850. A quarter turn of yaw
    // carries the centre point onto the x axis instead.
    const float p22 = 1.0f / std::tan(0.7853982f / 2.0f), p11 = p22 / 1.6f;
    const struct {
        float yaw, x, y;
        btVector3 expected;
    } cases[] = {
        {0.0f, 640, 400, {0, 0, 4850}},
        {0.0f, 1280, 0, {5000 / p11, 5000 / p22, 4850}},
        {0.0f, 0, 800, {-5000 / p11, -5000 / p22, 4850}},
        {1.5707964f, 640, 400, {4850, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.x << " " << c.y);
        gCamera->yaw = c.yaw;
        // The view has to be recomputed after changing yaw, or ScreenToWorld would still use the
        // old orientation.
        ComputeCameraView(gCamera);
        const D3DXVECTOR3 p = ScreenToWorld(gCamera, c.x, c.y);
        EXPECT_NEAR(p.x, c.expected.x(), 0.05f);
        EXPECT_NEAR(p.y, c.expected.y(), 0.05f);
        EXPECT_NEAR(p.z, c.expected.z(), 0.05f);
    }
}

// The last three numbers in each case are the cursor after the move. For example, (1270, 5) moved
// by (30, -10) would be (1300, -5), which is clamped to (1280, 0); the cursor stays within [0,
// 1280] x [0, 800].
TEST_F(WorldUpdateTest, RayComesFromTheCursorBeforeItMovesAndTheCursorStopsAtTheEdges) {
    Build(4, 3);
    const struct {
        float x, y, dx, dy, expectedX, expectedY;
    } cases[] = {
        {100, 100, 50, 20, 150, 120},  {1270, 5, 30, -10, 1280, 0}, {5, 795, -10, 30, 0, 800},
        {1280, 800, 15, 15, 1280, 800}, {1280, 400, -5, 0, 1275, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
        world->cursorX = c.x;
        world->cursorY = c.y;
        input.deltaX = c.dx;
        input.deltaY = c.dy;
        UpdateWorld();
        EXPECT_EQ(world->cursorX, c.expectedX);
        EXPECT_EQ(world->cursorY, c.expectedY);
        // The ray is checked against the cursor position before the deltas were applied, not the
        // moved one.
        const D3DXVECTOR3 to = ScreenToWorld(gCamera, c.x, c.y);
        EXPECT_EQ(world->rayTo.x, to.x);
        EXPECT_EQ(world->rayTo.y, to.y);
        EXPECT_EQ(world->rayTo.z, to.z);
        EXPECT_EQ(world->rayFrom.z, -150.0f);
    }
}

TEST_F(WorldUpdateTest, PulseSwingsBetweenItsBoundsAndSizesThePulsingCubes) {
    Build(4, 3);
    // The bounds start past any scale, so the first reading replaces both.
    float low = 2.0f, high = 0.0f;
    int flips = 0;
    float step = world->pulseStep;
    for (int i = 0; i < 1000; ++i) {
        UpdateWorld();
        low = std::min(low, world->pulseScale);
        high = std::max(high, world->pulseScale);
        // Any change of pulseStep between updates counts as a turn at a bound; over 1000 updates
        // the test expects exactly two.
        if (world->pulseStep != step) ++flips;
        step = world->pulseStep;
        // After every update both pulsing cubes measure 20 times the current scale, while the core
        // box keeps its size of 40.
        ASSERT_EQ(world->startCube->size, 20.0f * world->pulseScale);
        ASSERT_EQ(world->goalCube->size, 20.0f * world->pulseScale);
    }
    EXPECT_EQ(flips, 2);
    EXPECT_NEAR(high, 1.2f, 0.0021f);
    EXPECT_NEAR(low, 0.8f, 0.0021f);
    EXPECT_EQ(world->coreBox->size, 40.0f);
}

TEST_F(WorldUpdateTest, OutsidePlayOnlyTheCoreOfAWonGamePulses) {
    const struct {
        GameState state;
        bool corePulses;
    } cases[] = {{Title, false}, {Rules, false}, {Controls, false}, {GameOver, false}, {Won, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Build(4, 3);
        gGameState = c.state;
        // Playing, this cursor point falls on a front cube (see the straight-at-a-cube case
        // below), so a press here would select something if play were running.
        world->cursorX = 700;
        world->cursorY = 350;
        // Clears the sound record so PlayedSounds reports only what this press causes.
        StopSounds();
        Press();
        EXPECT_EQ(world->selected, nullptr);
        EXPECT_EQ(PlayedSounds(), "");
        EXPECT_EQ(world->startCube->size, 20.0f);
        EXPECT_EQ(world->coreBox->size, c.corePulses ? 40.0f * world->pulseScale : 40.0f);
    }
}

// FirstHit shows what Bullet reaches first (core, ground or a cube). The World must still select
// the cube that the slab test on creation places says the ray enters first.
TEST_F(WorldUpdateTest, APressPicksTheNearestCubePastTheCoreAndTheGround) {
    static const float backCube[3] = {-12.0f, 12.0f, 32.0f};
    const struct {
        const char* name;
        float pitch, distance, x, y;
        std::int16_t firstGroup;
        const float* place;  // of the picked cube, where written out
    } cases[] = {
        // Between four front cubes into the core; the back cube at (-12, 12, 32) lies behind it.
        {"through a gap", 0.0f, 150.0f, 625.03f, 385.03f, CoreGroup, backCube},
        // From under the ground plane, up into the bottom of the shell.
        {"from below the ground", -1.2f, 400.0f, 700.0f, 420.0f, GroundGroup, nullptr},
        {"straight at a front cube", 0.0f, 150.0f, 700.0f, 350.0f, CubeGroup, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(4, 3);
        // A ground plane at y = -150 is added only for these cases and deleted at the end of each
        // one, so it never carries into the next case.
        Entity* ground = InitPlaneEntity(new Entity, D3DXVECTOR4{0, -150, 0, 0}, 1000.0f, Color{1, 1, 1, 1});
        gCamera->pitch = c.pitch;
        gCamera->distance = c.distance;
        ComputeCameraView(gCamera);
        world->cursorX = c.x;
        world->cursorY = c.y;
        StopSounds();
        Press();

        Entity* first = FirstHit();
        ASSERT_NE(first, nullptr);
        // Checks that the closest raw hit really is the core or the ground, so the pick had to
        // look past it.
        EXPECT_EQ(first->body->desc.group, c.firstGroup);
        Cube* expected = NearestLiveCubeOnRay();
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(world->selected, expected);
        EXPECT_EQ(PlayedSounds(), "CubeSelect");
        // The click ended the update before the pulsing sizes.
        EXPECT_EQ(world->startCube->size, 20.0f);
        // Only the gap case writes out a place; it confirms the pick went through the core to the
        // back cube.
        if (c.place) {
            EXPECT_EQ(expected->position.x, c.place[0]);
            EXPECT_EQ(expected->position.y, c.place[1]);
            EXPECT_EQ(expected->position.z, c.place[2]);
        }
        DeleteEntity(ground);
    }
}

// PickCube is fed a hand-built hit list whose objects and hit points are kept in parallel order.
TEST_F(WorldUpdateTest, AtEqualDistanceTheFirstReportedHitWins) {
    Build(4, 3);
    Cube* first = At(2, 1, 1);
    Cube* second = At(2, 1, 2);
    const btVector3 eye(gCamera->position.x, gCamera->position.y, gCamera->position.z);
    // The ray ends here only satisfy the constructor; the hits are pushed in by hand below.
    btCollisionWorld::AllHitsRayResultCallback hits(eye, btVector3(0, 0, 0));
    // Two points mirrored about the line of sight: the same distance from the eye.
    for (Cube* cube : {first, second, first}) hits.m_collisionObjects.push_back(cube->body->rigidBody);
    for (float x : {-5.0f, 5.0f, -5.0f}) hits.m_hitPointWorld.push_back(btVector3(x, 0, -34));
    hits.m_hitPointWorld[2] += btVector3(0, 0, 1);  // a farther hit of the first cube changes nothing
    EXPECT_EQ(world->PickCube(hits), first);
    // Once the order is swapped, the second cube is reported first and wins the tie instead.
    std::swap(hits.m_collisionObjects[0], hits.m_collisionObjects[1]);
    EXPECT_EQ(world->PickCube(hits), second);
}

TEST_F(WorldUpdateTest, APressOnNothingChangesNothing) {
    Build(4, 3);
    // From the screen corner the ray meets nothing, so the update runs on to the pulsing sizes,
    // unlike a press that selects a cube.
    world->cursorX = 0.0f;
    world->cursorY = 0.0f;
    StopSounds();
    Press();
    EXPECT_EQ(world->selected, nullptr);
    EXPECT_EQ(PlayedSounds(), "");
    EXPECT_EQ(world->startCube->size, 20.0f * world->pulseScale);
}

TEST_F(WorldUpdateTest, AReleasedCubeFlyingInFrontIsPickedFirst) {
    Build(4, 3);
    Cube* flying = At(2, 1, 1);
    world->ReleaseCube(flying);
    // Two hundred steps let the released cube fall clear of the shell toward the camera, which the
    // next assertion requires.
    Step(200);
    const btVector3 place = Place(flying);
    ASSERT_LT(place.z(), -40.0f);
    Aim(place);
    StopSounds();
    Press();
    EXPECT_EQ(world->selected, flying);
    EXPECT_EQ(flying->color, HighlightColors[flying->colorIndex]);
    EXPECT_EQ(PlayedSounds(), "CubeSelect");
    // A shell cube lies on the same ray, farther away.
    const btVector3 from(world->rayFrom.x, world->rayFrom.y, world->rayFrom.z);
    const btVector3 to(world->rayTo.x, world->rayTo.y, world->rayTo.z);
    btCollisionWorld::AllHitsRayResultCallback hits(from, to);
    gDynamicsWorld->rayTest(from, to, hits);
    int shellHits = 0;
    // Every other cube-group body on the ray counts, which shows the nearer flying cube was
    // preferred over the shell.
    for (int i = 0; i < hits.m_collisionObjects.size(); ++i) {
        Entity* entity = static_cast<Entity*>(hits.m_collisionObjects[i]->getUserPointer());
        if (entity != flying && entity->body->desc.group == CubeGroup) ++shellHits;
    }
    EXPECT_GT(shellHits, 0);
}

// Random clicks over whole games: the board's invariants hold after every move, and every
// game ends or goes on without hanging.
TEST_F(WorldUpdateTest, LongRandomGamesKeepTheBoardConsistent) {
    // Board size n, colour count k, games per setting and a cap on moves per game.
    const struct {
        unsigned n, k;
        int games, moves;
    } settings[] = {{3, 2, 20, 400}, {3, 5, 20, 400}, {4, 3, 10, 800}, {5, 4, 5, 800}, {6, 2, 2, 800}, {9, 5, 1, 200}};
    std::map<GameState, int> outcomes;
    int joins = 0;
    // A fixed seed makes the sequence of clicks repeatable; std::srand below reseeds the C
    // generator per game so each game is repeatable on its own.
    std::mt19937 random(2024);
    for (const auto& setting : settings)
        for (int game = 0; game < setting.games; ++game) {
            SCOPED_TRACE(testing::Message() << "N " << setting.n << " K " << setting.k << " game " << game);
            Build(setting.n, setting.k);
            std::srand(1000 + game);
            const unsigned n = setting.n;
            for (int move = 0; move < setting.moves && gGameState == Playing; ++move) {
                // One move in five clicks a random cube, including released ones, to exercise
                // stray clicks.
                if (random() % 5 == 0) {
                    // Any cube, released ones included.
                    world->OnCubeClicked(world->cubes[random() % world->cubes.size()]);
                    continue;
                }
                // Clicking the selection again clears it, so the pair of clicks below starts with
                // nothing selected.
                if (world->selected) world->OnCubeClicked(world->selected);
                Cube *a = nullptr, *b = nullptr;
                if (random() % 2 == 0) {
                    // A swap that joins the pulsing cubes, where one exists.
                    std::vector<std::pair<Cube*, Cube*>> joining;
                    for (unsigned f = 0; f < 6; ++f)
                        for (unsigned r = 0; r < n; ++r)
                            for (unsigned c = 0; c < n; ++c) {
                                Cube* x = At(f, r, c);
                                for (Cube* y : {c + 1 < n ? At(f, r, c + 1) : nullptr, r + 1 < n ? At(f, r + 1, c) : nullptr}) {
                                    if (!x || !y || x->colorIndex == y->colorIndex) continue;
                                    std::swap(x->colorIndex, y->colorIndex);
                                    if (world->FloodSearch(world->startCube, true)) joining.push_back({x, y});
                                    world->visited.clear();
                                    std::swap(x->colorIndex, y->colorIndex);
                                }
                            }
                    if (!joining.empty()) std::tie(a, b) = joining[random() % joining.size()];
                }
                if (!a) {
                    // A live cube and one of its grid neighbours.
                    unsigned f, r, c;
                    // Draws cells until one holds a live cube, since At returns null for removed
                    // ones.
                    do {
                        f = random() % 6;
                        r = random() % n;
                        c = random() % n;
                    } while (!At(f, r, c));
                    const int dr[4] = {0, 0, -1, 1}, dc[4] = {-1, 1, 0, 0};
                    const int side = random() % 4;
                    const int nr = int(r) + dr[side], nc = int(c) + dc[side];
                    // A neighbour off the face or already removed skips the move; it still counts
                    // toward the cap.
                    if (nr < 0 || nc < 0 || nr >= int(n) || nc >= int(n) || !At(f, nr, nc)) continue;
                    a = At(f, r, c);
                    b = At(f, nr, nc);
                }
                Cube* const oldStart = world->startCube;
                Cube* const oldGoal = world->goalCube;
                world->OnCubeClicked(a);
                world->OnCubeClicked(b);

                // After each swap nothing stays selected, the search marks are cleared, and
                // colorCounts matches a fresh count of the live cubes per colour.
                ASSERT_EQ(world->selected, nullptr);
                ASSERT_TRUE(world->visited.empty());
                const std::set<Cube*> live = LiveCubes();
                std::vector<unsigned> counted(setting.k, 0);
                for (Cube* cube : live) counted[cube->colorIndex] += 1;
                ASSERT_EQ(counted, world->colorCounts);
                // Once the game has ended, the live-board checks below no longer apply.
                if (gGameState != Playing) break;
                // A cube is static exactly when it is still live.
                for (Cube* cube : world->cubes) ASSERT_EQ(IsStatic(cube), live.count(cube) == 1);
                ASSERT_TRUE(live.count(world->startCube));
                ASSERT_TRUE(live.count(world->goalCube));
                // A swap may give one pulsing cube the other's colour; new ones always differ.
                if (world->startCube != oldStart || world->goalCube != oldGoal) {
                    ++joins;
                    ASSERT_NE(world->startCube->colorIndex, world->goalCube->colorIndex);
                }
            }
            // Each end state is tallied, and the state is put back to Playing before the next
            // game.
            outcomes[gGameState] += 1;
            gGameState = Playing;
        }
    // Across all settings, at least one swap must have joined the pulsing cubes and at least one
    // game must have been lost.
    EXPECT_GT(joins, 0);
    EXPECT_GT(outcomes[GameOver], 0);
}

}  // namespace
