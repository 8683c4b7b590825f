// LuaBindingsTest.cpp -- the "game" module in a real Lua 5.1 state, against a scene without a device.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>
#include <lua.hpp>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "App/PhysicsWorld.h"
#include "Bindings/lua_bindings.h"
#include "Game/Scene.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Entity.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "AssetSupport.h"
#include "BoundedChild.h"

namespace {

// A unit tetrahedron with a normal per face: 12 vertices, 4 triangles.
const char* const kTetrahedron =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "vn 0 0 -1\nvn 0 -1 0\nvn -1 0 0\nvn 0.577 0.577 0.577\n"
    "f 1//1 3//1 2//1\nf 1//2 2//2 4//2\nf 1//3 4//3 3//3\nf 2//4 3//4 4//4\n";

// Writes the tetrahedron text to the named file under the test temp directory and returns the full
// path. The stream is a temporary, so it is flushed and closed at the end of the statement, before
// the path is handed to a Lua call.
std::string WriteModel(const std::string& name) {
    std::string path = testing::TempDir() + name;
    std::ofstream(path) << kTetrahedron;
    return path;
}

// Runs a chunk; returns "" on success, else the error value's text.
std::string Exec(lua_State* L, const std::string& code) {
    // The short-circuit runs the chunk only if it compiled, and either failure leaves one error
    // value on the stack. A non-string error value, such as a table passed to error, is reported
    // as "(no text)". The pop keeps the stack balanced across the many calls a test makes.
    if (luaL_loadbuffer(L, code.data(), code.size(), "test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no text)";
        lua_pop(L, 1);
        return error;
    }
    return "";
}

// Evaluates one expression to a string ("" for a non-string).
std::string Eval(lua_State* L, const std::string& expression) {
    // Prefixing "return" turns the expression into a chunk whose single result is kept by
    // lua_pcall. The "error: " prefix sets a failure apart from an ordinary result.
    std::string code = "return " + expression;
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
        std::string error = "error: " + std::string(lua_tostring(L, -1));
        lua_pop(L, 1);
        return error;
    }
    // lua_isstring is also true for numbers, so a number comes back as its text. Nil, booleans and
    // tables give "", which is why the tests wrap results in tostring.
    std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return value;
}

// Opens the standard libraries, then runs luaopen_game as a Lua C function so that it installs the
// global `game` table the chunks use. Whatever the opener returns is dropped.
lua_State* NewStateWithModule() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, luaopen_game);
    lua_call(L, 0, 0);
    return L;
}

// Counts the world's collision objects whose broadphase filter group is GroundGroup. After several
// AddGround calls this shows whether plane bodies were replaced or piled up.
int CountGroundBodies() {
    int count = 0;
    btCollisionObjectArray& objects = gDynamicsWorld->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i) {
        if (objects[i]->getBroadphaseHandle()->m_collisionFilterGroup == GroundGroup) ++count;
    }
    return count;
}

// The scene parts the commands touch: physics, statistics, importer, camera, assets, a
// World without the cube mesh, and the ground plane, as the scene set-up leaves them.
class LuaScene : public testing::Test {
protected:
    // The plane starts at y -150 with size 1000 and a white colour.
    // AddGroundKeepsEveryModelAndOnlyTheLastPlane expects that size and colour to survive a move.
    // A fresh Lua state is opened last, after every global it reaches exists.
    void SetUp() override {
        CreatePhysicsWorld();
        gStats = new Stats{};
        gImporter = new Assimp::Importer;
        gCamera = InitCamera(0, 0, -150, 0, 0, 0);
        gAssets = new std::vector<Asset*>;
        gWorld = new World(20);
        gGroundPlane = InitPlaneEntity(new Entity, D3DXVECTOR4{0, -150, 0, 0}, 1000, Color{1, 1, 1, 1});
        L = NewStateWithModule();
    }

    // Runs in the reverse order of SetUp, and the Lua state is closed first. Each global goes back
    // to nullptr because the fixture-less tests below assert that gCamera and gWorld are null.
    // ReleaseRetiredCameras comes after DeleteWorld, since the World may still point at a camera
    // that SetCamera has already replaced.
    void TearDown() override {
        lua_close(L);
        DeleteEntity(gGroundPlane);
        gGroundPlane = nullptr;
        DeleteWorld(gWorld);
        gWorld = nullptr;
        delete gCamera;
        gCamera = nullptr;
        ReleaseRetiredCameras();
        FreeAssets(gAssets);
        delete gImporter;
        gImporter = nullptr;
        delete gStats;
        gStats = nullptr;
        DestroyPhysicsWorld();
    }

    // Recreated for every test, so module state never carries from one test to the next.
    lua_State* L = nullptr;
};

// A chunk and the error it raises.
struct CallError {
    // The Lua source run through Exec.
    const char* call;
    // The exact error text Exec must return.
    const char* message;
};

// Each case must fail with its exact message and leave the camera, its nodes, the assets, the
// plane, the World's camera and the physics body count untouched. Argument count is checked before
// types: SetCamera('x') reports the count, not the string. The colon form adds `game` as a hidden
// first argument, so six written arguments arrive as seven.
TEST_F(LuaScene, BadArgumentsRaiseTheirMessageAndChangeNothing) {
    // When several arguments are wrong, only the first is named: SetCamera(0, 'abc', 0, {}, ...)
    // reports arg 2 even though arg 4 is a table. A string that does not read as a number is
    // rejected, while '0.125' elsewhere is accepted.
    const CallError cases[] = {
        {"game.SetCamera(1, 2, 3, 4, 5)", "Error in SetCamera expected 6..6 args, got 5"},
        {"game.SetCamera(1, 2, 3, 4, 5, 6, 7)", "Error in SetCamera expected 6..6 args, got 7"},
        {"game:SetCamera(1, 2, 3, 4, 5, 6)", "Error in SetCamera expected 6..6 args, got 7"},
        {"game.SetCamera('x')", "Error in SetCamera expected 6..6 args, got 1"},
        {"game.FinalizeScene(nil)", "Error in FinalizeScene expected 0..0 args, got 1"},
        {"game.AddCameraNode(1, 2, 3, 4, 5, 6)", "Error in AddCameraNode expected 7..7 args, got 6"},
        {"game.AddGround('g.obj', 1, 2)", "Error in AddGround expected 4..4 args, got 3"},
        {"game.SetCamera(0, 'abc', 0, {}, 0, 0)", "Error in SetCamera (arg 2), expected 'float' got 'string'"},
        {"game.AddAsset(true, 0, 0, 0)", "Error in AddAsset (arg 1), expected 'char const *' got 'boolean'"},
        {"game.AddAsset({}, 0, 0, 0)", "Error in AddAsset (arg 1), expected 'char const *' got 'table'"},
        {"game.AddGround('g.obj', 0, nil, 0)", "Error in AddGround (arg 3), expected 'float' got 'nil'"},
        {"game.AddCameraNode(1, 2, 3, 4, 5, 6, io.stdout)",
         "Error in AddCameraNode (arg 7), expected 'float' got 'userdata (unknown type)'"},
        {"game.AddAsset('a.obj', 0, 0, print)", "Error in AddAsset (arg 4), expected 'float' got 'function'"},
        // The path is checked before the numbers.
        {"game.AddAsset(true, 'x', 0, 0)", "Error in AddAsset (arg 1), expected 'char const *' got 'boolean'"},
        {"game.AddGround({}, 0, 0, false)", "Error in AddGround (arg 1), expected 'char const *' got 'table'"},
    };
    // Snapshots taken before any call, so a partial change made by a failing call would show up in
    // any later case.
    Camera* camera = gCamera;
    Entity* plane = gGroundPlane;
    int bodies = gDynamicsWorld->getNumCollisionObjects();
    // Every case runs in the same Lua state, so a change left by an earlier case would also fail
    // the later ones.
    for (const CallError& c : cases) {
        EXPECT_EQ(Exec(L, c.call), c.message) << c.call;
        EXPECT_EQ(gCamera, camera) << c.call;
        EXPECT_TRUE(gCamera->nodes.empty()) << c.call;
        EXPECT_TRUE(gAssets->empty()) << c.call;
        EXPECT_EQ(gGroundPlane, plane) << c.call;
        EXPECT_EQ(gWorld->camera, camera) << c.call;
        EXPECT_EQ(gDynamicsWorld->getNumCollisionObjects(), bodies) << c.call;
    }
}

// Every number argument of every command is checked, the first and the last included.
TEST_F(LuaScene, EachNumberArgumentIsChecked) {
    // `first` is the index of the first number argument. AddAsset and AddGround take a path first,
    // so their numbers start at 2.
    const struct {
        const char* name;
        int first, last;
    } commands[] = {{"SetCamera", 1, 6}, {"AddCameraNode", 1, 7}, {"AddAsset", 2, 4}, {"AddGround", 2, 4}};
    for (const auto& command : commands) {
        // Each number position in turn gets the bad value, so both the first and the last argument
        // are exercised.
        for (int bad = command.first; bad <= command.last; ++bad) {
            std::string call = std::string("game.") + command.name + "(";
            for (int arg = 1; arg <= command.last; ++arg) {
                if (arg > 1) call += ", ";
                // Builds, for example, AddAsset with bad 3 as "game.AddAsset(nil, 0, {}, 0)". The
                // path slot gets nil, which the commands accept. Every argument before the bad one
                // is valid, so the message must name exactly that position.
                call += arg == bad ? "{}" : arg < command.first ? "nil" : "0";
            }
            call += ")";
            EXPECT_EQ(Exec(L, call), std::string("Error in ") + command.name + " (arg " + std::to_string(bad) +
                                         "), expected 'float' got 'table'")
                << call;
        }
    }
    // None of the failing calls added a camera node or an asset.
    EXPECT_TRUE(gCamera->nodes.empty());
    EXPECT_TRUE(gAssets->empty());
}

// select('#', ...) counts the values a call returned, and tostring makes the count readable
// through Eval. A nil path is a valid call here, so AddAsset and AddGround run all the way
// through.
TEST_F(LuaScene, CommandsReturnNothing) {
    for (const char* call : {"game.SetCamera(0, 0, -150, 0, 0, 0)", "game.AddCameraNode(1, 2, 3, 4, 5, 6, 7)",
                             "game.AddAsset(nil, 1, 2, 3)", "game.AddGround(nil, 1, 2, 3)", "game.FinalizeScene()"}) {
        EXPECT_EQ(Eval(L, std::string("tostring(select('#', ") + call + "))"), "0") << call;
    }
}

// The second node gives '8' as a string, which the binding accepts as the number 8. 14.5 is exact
// in a float, so plain equality holds.
TEST_F(LuaScene, SetCameraReplacesTheCameraAndFinalizeSceneHandsItToTheWorld) {
    Camera* first = gCamera;
    ASSERT_EQ(Exec(L, "game.AddCameraNode(1, 2, 3, 4, 5, 6, 7)"), "");
    ASSERT_EQ(Exec(L, "game.AddCameraNode('8', 9, 10, 11, 12, 13, 14.5)"), "");
    ASSERT_EQ(first->nodes.size(), 2u);
    const float expected[2][7] = {{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14.5f}};
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < 7; ++i) EXPECT_EQ(first->nodes[n].values[i], expected[n][i]);
    }

    // Mixes a string roll with numbers. The new camera must start with no nodes, while the old one
    // keeps its two.
    ASSERT_EQ(Exec(L, "game.SetCamera(10, 20, 30, 0.5, -0.25, '0.125')"), "");
    ASSERT_NE(gCamera, first);
    EXPECT_TRUE(gCamera->nodes.empty());
    EXPECT_EQ(gCamera->position.x, 10);
    EXPECT_EQ(gCamera->position.y, 20);
    EXPECT_EQ(gCamera->position.z, 30);
    EXPECT_EQ(gCamera->pitch, 0.5f);
    EXPECT_EQ(gCamera->yaw, -0.25f);
    EXPECT_EQ(gCamera->roll, 0.125f);
    EXPECT_EQ(gCamera->distance, 150);

    // Until FinalizeScene the World keeps picking through the camera it was built with.
    EXPECT_EQ(gWorld->camera, first);
    EXPECT_EQ(first->nodes.size(), 2u);
    // All-string arguments are accepted, and a second SetCamera still leaves the World on its
    // first camera.
    ASSERT_EQ(Exec(L, "game.SetCamera('0', '0', '0', '0', '0', '0')"), "");
    EXPECT_EQ(gWorld->camera, first);
    ASSERT_EQ(Exec(L, "game.FinalizeScene()"), "");
    EXPECT_EQ(gWorld->camera, gCamera);
}

// '2' as the y coordinate reaches the asset as 2. The tetrahedron gives 4 triangles and 12
// vertices, because each face has its own normal and so no vertex is shared between faces.
TEST_F(LuaScene, AddAssetLoadsPlacesAndAppendsWhateverThePath) {
    std::string model = WriteModel("lua_tetra.obj");
    // The path is spliced into a single-quoted Lua literal, so the temp path must not contain a
    // quote or a backslash.
    ASSERT_EQ(Exec(L, "game.AddAsset('" + model + "', 1, '2', 3)"), "");
    ASSERT_EQ(gAssets->size(), 1u);
    Asset* asset = gAssets->back();
    EXPECT_NE(asset->mesh, nullptr);
    EXPECT_EQ(gStats->triangleCount, 4);
    EXPECT_EQ(gStats->vertexCount, 12);
    EXPECT_EQ(asset->position.x, 1);
    EXPECT_EQ(asset->position.y, 2);
    EXPECT_EQ(asset->position.z, 3);
    EXPECT_EQ(asset->position.w, 0);
    EXPECT_EQ(asset->size, 1);

    // The text after a zero byte is not part of the path.
    ASSERT_EQ(Exec(L, "game.AddAsset('" + model + "\\0.missing', 0, 0, 0)"), "");
    ASSERT_EQ(gAssets->size(), 2u);
    EXPECT_NE(gAssets->back()->mesh, nullptr);

    // Unreadable and absent paths still give a listed asset, without a mesh.
    for (const char* call : {"game.AddAsset('no/such/model.obj', 0, 0, 0)", "game.AddAsset(nil, 0, 0, 0)"}) {
        size_t before = gAssets->size();
        ASSERT_EQ(Exec(L, call), "") << call;
        ASSERT_EQ(gAssets->size(), before + 1) << call;
        EXPECT_EQ(gAssets->back()->mesh, nullptr) << call;
    }
    // 8 is two successful loads of 4 triangles each; the failed loads added none.
    EXPECT_EQ(gStats->triangleCount, 8);
}

// Lua turns the number 42 into the text "42", so the relative file "42" in the temp directory is
// loaded. The working directory is restored before any assertion, because an ASSERT returns early
// and would otherwise leave the process in the temp directory.
TEST_F(LuaScene, ANumberPathIsReadInItsTextForm) {
    WriteModel("42");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(testing::TempDir().c_str()), 0);
    std::string result = Exec(L, "game.AddAsset(42, 0, 0, 0)");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(result, "");
    ASSERT_EQ(gAssets->size(), 1u);
    EXPECT_NE(gAssets->back()->mesh, nullptr);
}

// Both grounds append their model as an asset, but the body count and rigidBodyCount stay as
// before and only one ground body exists. The existing plane is therefore moved rather than a
// second one added.
TEST_F(LuaScene, AddGroundKeepsEveryModelAndOnlyTheLastPlane) {
    std::string model = WriteModel("lua_ground.obj");
    int bodies = gDynamicsWorld->getNumCollisionObjects();
    int rigidBodies = gStats->rigidBodyCount;
    ASSERT_EQ(Exec(L, "game.AddGround('" + model + "', 0, -100, 0)"), "");
    ASSERT_EQ(Exec(L, "game.AddGround('" + model + "', 5, -200, 7)"), "");
    ASSERT_EQ(gAssets->size(), 2u);
    EXPECT_NE((*gAssets)[0]->mesh, nullptr);
    EXPECT_EQ((*gAssets)[1]->position.y, -200);

    EXPECT_EQ(gDynamicsWorld->getNumCollisionObjects(), bodies);
    EXPECT_EQ(gStats->rigidBodyCount, rigidBodies);
    EXPECT_EQ(CountGroundBodies(), 1);
    ASSERT_NE(gGroundPlane, nullptr);
    ASSERT_NE(gGroundPlane->body, nullptr);
    // Read from the rigid body's world transform, so the physics body moved too, not only the
    // entity's position.
    const btVector3& origin = gGroundPlane->body->rigidBody->getWorldTransform().getOrigin();
    EXPECT_EQ(origin.x(), 5);
    EXPECT_EQ(origin.y(), -200);
    EXPECT_EQ(origin.z(), 7);
    EXPECT_EQ(gGroundPlane->size, 1000);
    EXPECT_EQ(gGroundPlane->color, (Color{1, 1, 1, 1}));

    // A ground without a model file still moves the plane.
    ASSERT_EQ(Exec(L, "game.AddGround(nil, 0, -50, 0)"), "");
    EXPECT_EQ(gAssets->size(), 3u);
    EXPECT_EQ(CountGroundBodies(), 1);
    EXPECT_EQ(gGroundPlane->position.y, -50);
}

// Without the objects they act on, the commands do nothing.
TEST(LuaBindings, CommandsWithoutTheirSceneObjectsDoNothing) {
    ASSERT_EQ(gCamera, nullptr);
    ASSERT_EQ(gWorld, nullptr);
    AddCameraNode(1, 2, 3, 4, 5, 6, 7);
    FinalizeScene();
    SetCamera(1, 2, 3, 0, 0, 0);
    ASSERT_NE(gCamera, nullptr);
    SetCamera(4, 5, 6, 0, 0, 0);
    EXPECT_EQ(gCamera->position.x, 4);
    // Frees the camera and nulls the global so later fixture-less tests again start with none.
    delete gCamera;
    gCamera = nullptr;
}

// Stands in as a getter: it pushes 7 as its one result.
int Seven(lua_State* L) {
    lua_pushnumber(L, 7);
    return 1;
}

double gReceived = 0;
// Stands in as a setter. The test expects `game.Value = 3` to reach it with 3 as its first
// argument.
int Receive(lua_State* L) {
    gReceived = lua_tonumber(L, 1);
    return 0;
}

// Unknown keys read nil, and writing them stores the value raw in the table. Assigning nil to
// SetCamera removes the raw function. The metatable's '.get' and '.set' tables route named keys
// through accessor functions.
TEST(LuaBindings, ModuleTableReadsAndWritesThroughItsAccessors) {
    lua_State* L = NewStateWithModule();
    EXPECT_EQ(Exec(L, "assert(game.Missing == nil)"), "");
    EXPECT_EQ(Exec(L, "game.Missing = 1; assert(rawget(game, 'Missing') == 1 and game.Missing == 1)"), "");
    EXPECT_EQ(Exec(L, "game.SetCamera = nil; assert(rawget(game, 'SetCamera') == nil)"), "");

    lua_pushcfunction(L, Seven);
    lua_setglobal(L, "seven");
    lua_pushcfunction(L, Receive);
    lua_setglobal(L, "receive");
    // Script is a Lua function returning nothing, so reading it gives nil. The write to Value goes
    // to the setter and is not stored raw, which is why rawget finds nil.
    EXPECT_EQ(Exec(L, "local mt = getmetatable(game)\n"
                     "mt['.get'].Value = seven; mt['.set'].Value = receive\n"
                     "mt['.get'].Script = function() return 1 end\n"
                     "assert(game.Value == 7 and game.Script == nil)\n"
                     "game.Value = 3; assert(rawget(game, 'Value') == nil)"),
              "");
    EXPECT_EQ(gReceived, 3);

    // Called directly on something that is not a module table: a Lua error, not a crash.
    const CallError cases[] = {
        {"getmetatable(game).__index(1, 'x')", "Error in __index, expected a table got 'number'"},
        {"getmetatable(game).__index({}, 'x')", "Error in __index, the table has no metatable"},
        {"getmetatable(game).__newindex(nil, 'x', 1)", "Error in __newindex, expected a table got 'nil'"},
        {"getmetatable(game).__newindex({}, 'x', 1)", "Error in __newindex, the table has no metatable"},
    };
    // Each direct call on a plain number, on nil, or on a table without a metatable must raise its
    // named message.
    for (const auto& c : cases) EXPECT_EQ(Exec(L, c.call), c.message) << c.call;
    lua_close(L);
}

// Registers the opener in package.preload so that require runs it. Lua 5.1 passes the module name
// to the opener, and the opener returns the value at the top of the stack, so require('game')
// yields the string "game".
TEST(LuaBindings, OpeningReturnsTheTopValueAndReinstallsTheTable) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, luaopen_game);
    lua_setfield(L, -2, "game");
    lua_pop(L, 2);
    EXPECT_EQ(Eval(L, "require('game')"), "game");
    EXPECT_EQ(Eval(L, "type(game.SetCamera)"), "function");

    // The registry entry is a light userdata pointing at the module's type table. It is saved so
    // reopening can be checked to keep the same pointer.
    lua_getfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
    ASSERT_TRUE(lua_islightuserdata(L, -1));
    void* entry = lua_touserdata(L, -1);
    lua_pop(L, 1);

    int top = lua_gettop(L);
    ASSERT_EQ(Exec(L, "first = game"), "");
    // Opening again with "on top" as the only argument must return that same string and leave the
    // stack height as before.
    lua_pushcfunction(L, luaopen_game);
    lua_pushstring(L, "on top");
    lua_call(L, 1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "on top");
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), top);

    // Reopening installs a new `game` table with all five commands and the two global type
    // functions, but keeps the registry pointer.
    lua_getfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
    EXPECT_EQ(lua_touserdata(L, -1), entry);
    lua_pop(L, 1);
    EXPECT_EQ(Exec(L, "assert(game ~= first)\n"
                     "for _, name in ipairs{'SetCamera', 'AddCameraNode', 'AddAsset', 'AddGround', "
                     "'FinalizeScene'} do\n"
                     "  assert(type(rawget(game, name)) == 'function', name)\n"
                     "end\n"
                     "assert(type(swig_type) == 'function' and type(swig_equals) == 'function')"),
              "");
    lua_close(L);
}

// Another module's type table, already in the registry: ours joins its chain once. Ours joins a
// ring once per process, so the test runs in a child of its own and holds when repeated.
TEST(LuaBindings, TypeTableJoinsAnExistingChainOnce) {
    const ChildOutcome outcome = RunBounded(
        [] {
            // A static table whose link points to itself: a ring of one that stands for another
            // module's table.
            static ScriptTypeTable other = {nullptr, 0, &other};
            lua_State* L = luaL_newstate();
            lua_pushlightuserdata(L, &other);
            lua_setfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
            // Opening twice in one state must still add ours to the ring just once.
            for (int i = 0; i < 2; ++i) {
                lua_pushcfunction(L, luaopen_game);
                lua_call(L, 0, 0);
            }
            lua_getfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
            if (lua_touserdata(L, -1) != &other) return 10;  // the head was replaced
            int length = 1;
            // Walks the ring from `other`. The cap of 10 ends the walk if the ring has broken open
            // into an endless chain.
            for (ScriptTypeTable* t = other.next; t != &other && length < 10; t = t->next) ++length;
            if (length != 2) return 11;  // ours joined twice, or not at all
            lua_close(L);

            // A second state led by yet another table: the two chains become one ring.
            static ScriptTypeTable another = {nullptr, 0, &another};
            L = luaL_newstate();
            lua_pushlightuserdata(L, &another);
            lua_setfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
            lua_pushcfunction(L, luaopen_game);
            lua_call(L, 0, 0);
            lua_close(L);
            // From each head, the walk must pass the other head and return to its start within 10
            // steps. This shows the two rings merged into one.
            for (ScriptTypeTable* from : {&other, &another}) {
                ScriptTypeTable* to = from == &other ? &another : &other;
                bool passed = false;
                ScriptTypeTable* t = from->next;
                for (int steps = 0; t != from && steps < 10; ++steps, t = t->next) passed = passed || t == to;
                if (t != from) return 12;  // the ring does not close
                if (!passed) return 13;    // the chains stayed apart
            }
            return 0;
        },
        0, 10);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe()
                                     << " (10: head replaced, 11: joined other than once, 12: ring open, "
                                        "13: chains apart)";
}

// A head whose link is missing is a chain of one: ours joins it into a ring that closes at the
// head. An open chain stays open, with ours in it once.
TEST(LuaBindingsRegistry, AChainWithAMissingLinkTakesOursOnce) {
    // Example with length 1: the lone table's null link stands for a missing link. After opening,
    // tables[0] leads to ours and back to tables[0], so seen ends at 2 with the walk stopped at
    // the head. With length 3, the walk passes four tables and ends on null.
    for (int length : {1, 2, 3}) {
        SCOPED_TRACE(length);
        const ChildOutcome outcome = RunBounded(
            [length] {
                // A first state with no registry entry, used only to learn the address of our own
                // table.
                lua_State* L = luaL_newstate();
                lua_pushcfunction(L, luaopen_game);
                lua_call(L, 0, 0);
                lua_getfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
                const ScriptTypeTable* ours = static_cast<ScriptTypeTable*>(lua_touserdata(L, -1));
                lua_close(L);

                // All links start null, and each table except the last then points to the next,
                // giving an open chain.
                std::vector<ScriptTypeTable> tables(std::size_t(length), ScriptTypeTable{nullptr, 0, nullptr});
                for (int i = 0; i + 1 < length; ++i) tables[std::size_t(i)].next = &tables[std::size_t(i) + 1];
                L = luaL_newstate();
                lua_pushlightuserdata(L, &tables[0]);
                lua_setfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
                lua_pushcfunction(L, luaopen_game);
                lua_call(L, 0, 0);
                lua_getfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
                const bool headKept = lua_touserdata(L, -1) == &tables[0];
                lua_close(L);
                if (!headKept) return 10;
                int seen = 1, oursSeen = 0;
                const ScriptTypeTable* t = tables[0].next;
                // seen counts the head plus each table walked. The walk stops on null, on a return
                // to the head, or at the cap of 10.
                for (; t && t != &tables[0] && seen < 10; t = t->next, ++seen) oursSeen += t == ours;
                if (oursSeen != 1) return 11;
                if (seen != length + 1) return 12;
                if (length == 1 && t != &tables[0]) return 13;
                if (length > 1 && t) return 14;
                return 0;
            },
            0, 10);
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe()
                                         << " (10: head replaced, 11: ours not in once, 12: tables lost or "
                                            "added, 13: ring open, 14: open chain closed)";
    }
}

// Registry entries another module or a hostile host may leave: a null head counts as no
// chain, and a chain that loops without coming back to its head is walked to an end and left
// as it is.
void* RegistryTypeTable(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
    void* entry = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return entry;
}

// Opening with a null light userdata as the head must still register a table with a link and build
// the module.
TEST(LuaBindingsRegistry, ANullHeadCountsAsNoChain) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushlightuserdata(L, nullptr);
    lua_setfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
    lua_pushcfunction(L, luaopen_game);
    lua_call(L, 0, 0);
    ScriptTypeTable* entry = static_cast<ScriptTypeTable*>(RegistryTypeTable(L));
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->next, nullptr);
    EXPECT_EQ(Exec(L, "assert(type(game.SetCamera) == 'function')"), "");
    lua_close(L);
}

TEST(LuaBindingsRegistry, AChainThatNeverReturnsToItsHeadEnds) {
    // The head leads into a loop of `loop` tables that does not pass through it.
    for (int loop : {1, 2, 3, 1000}) {
        SCOPED_TRACE(loop);
        const ChildOutcome outcome = RunBounded(
            [loop] {
                // One head plus `loop` tables. Example with loop 2: tables[0] leads to tables[1],
                // then tables[2], then back to tables[1], never reaching the head again.
                std::vector<ScriptTypeTable> tables(std::size_t(loop) + 1, ScriptTypeTable{nullptr, 0, nullptr});
                for (int i = 0; i < loop; ++i) tables[std::size_t(i)].next = &tables[std::size_t(i) + 1];
                tables[std::size_t(loop)].next = &tables[1];
                lua_State* L = luaL_newstate();
                luaL_openlibs(L);
                lua_pushlightuserdata(L, &tables[0]);
                lua_setfield(L, LUA_REGISTRYINDEX, kScriptTypeTableKey);
                lua_pushcfunction(L, luaopen_game);
                lua_call(L, 0, 0);
                // The head and both ends of the loop must keep their links, and the commands must
                // still be installed. RunBounded keeps an endless walk from hanging the test run.
                const bool unchanged = RegistryTypeTable(L) == &tables[0] && tables[0].next == &tables[1] &&
                                       tables[std::size_t(loop)].next == &tables[1];
                const bool installed = Exec(L, "assert(type(game.AddAsset) == 'function')").empty();
                lua_close(L);
                return unchanged && installed ? 0 : 1;
            },
            0, 10);
        EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
    }
}

// One record with a display name and one with a null name. A marked Gadget object still reads as
// "userdata (unknown type)".
ScriptTypeRecord gWidgetType = {"Widget *", "Widget"};
ScriptTypeRecord gGadgetType = {"Gadget *", nullptr};
// The addresses of these two ints act as object pointers, chosen by make's second argument (0 or
// 1).
int gObjects[2];

// make(type, object, marker): a typed object block; marker false leaves the metatable unmarked.
int MakeTyped(lua_State* L) {
    ScriptTypeRecord* type = lua_toboolean(L, 1) ? &gWidgetType : &gGadgetType;
    auto* block = static_cast<ScriptTypedObject*>(lua_newuserdata(L, sizeof(ScriptTypedObject)));
    *block = ScriptTypedObject{type, 0, &gObjects[lua_tointeger(L, 2)]};
    lua_newtable(L);
    if (lua_toboolean(L, 3)) {
        lua_pushlightuserdata(L, type);
        lua_setfield(L, -2, kScriptTypeMarker);
    }
    lua_setmetatable(L, -2);
    return 1;
}

// Non-userdata values are named by their Lua type, and a missing argument is "no value". Light
// userdata, unmarked objects and records without a name all read as "userdata (unknown type)".
// swig_equals returns nothing unless both arguments are userdata. It compares object pointers and
// ignores types, and it answers false when either object is unmarked.
TEST(LuaBindings, TypeFunctionsNameAndCompareTypedObjects) {
    lua_State* L = NewStateWithModule();
    lua_pushcfunction(L, MakeTyped);
    lua_setglobal(L, "make");
    lua_pushlightuserdata(L, L);
    lua_setglobal(L, "light");
    struct Case {
        const char* expression;
        const char* value;
    } cases[] = {
        {"swig_type(1)", "number"},
        {"swig_type()", "no value"},
        {"swig_type(nil)", "nil"},
        {"swig_type('s')", "string"},
        {"swig_type(io.stdout)", "userdata (unknown type)"},
        {"swig_type(light)", "userdata (unknown type)"},
        {"swig_type(make(true, 0, true))", "Widget"},
        {"swig_type(make(false, 0, true))", "userdata (unknown type)"},
        {"swig_type(make(true, 0, false))", "userdata (unknown type)"},
        {"tostring(select('#', swig_equals(1, 2)))", "0"},
        {"tostring(select('#', swig_equals(io.stdout, 2)))", "0"},
        {"tostring(select('#', swig_equals(2, io.stdout)))", "0"},
        {"tostring(swig_equals(make(true, 0, true), make(false, 0, true)))", "true"},  // types not compared
        {"tostring(swig_equals(make(true, 1, true), make(true, 1, true)))", "true"},
        {"tostring(swig_equals(make(true, 1, true), make(true, 0, true)))", "false"},
        {"tostring(swig_equals(make(true, 1, true), make(true, 1, false)))", "false"},
        {"tostring(swig_equals(io.stdout, io.stdout))", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(L, c.expression), c.value) << c.expression;
    // A marked object's type name also appears in argument errors.
    EXPECT_EQ(Exec(L, "game.SetCamera(make(true, 0, true), 0, 0, 0, 0, 0)"),
              "Error in SetCamera (arg 1), expected 'float' got 'Widget'");
    lua_close(L);
}

TEST(LuaBindings, TheExecutableExportsItsEntryPoint) {
    // nm -D lists the executable's dynamic symbols. A " T " line means luaopen_game is defined in
    // the text section and exported, so it can be looked up at run time.
    std::string command = "nm -D '" GAME_BINARY_DIR "/game'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) symbols.append(buffer, n);
    pclose(pipe);
    EXPECT_NE(symbols.find(" T luaopen_game\n"), std::string::npos);
}

}  // namespace
