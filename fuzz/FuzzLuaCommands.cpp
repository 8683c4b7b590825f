// FuzzLuaCommands.cpp -- the five commands of the module "game" called with arguments of every
// Lua type and count: each call either succeeds with its effect or fails with the exact message
// and changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <lua.hpp>

#include "../bench/PreparedInput.h"
#include "App/App.h"
#include "App/PhysicsWorld.h"
#include "Bindings/lua_bindings.h"
#include "Game/Scene.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "../tests/AssetSupport.h"

namespace {

struct Command {
    const char* name;
    int count;
    bool hasPath;  // the first argument is a path, the others numbers
};

const Command kCommands[] = {
    {"SetCamera", 6, false}, {"AddCameraNode", 7, false}, {"AddAsset", 4, true},
    {"AddGround", 4, true},  {"FinalizeScene", 0, false},
};

// Strings that Lua reads as numbers, and what they read as.
const char* const kNumericStrings[] = {"0", "12", " 3.5", "-1e3 ", "0x1F", "  7\t", "1e400", ".5", "-0"};

// Paths, relative to the fuzzer's working directory: one readable model, one bad file, none.
const char* const kPaths[] = {"cube.obj", "bad.obj", "missing.obj", "", "cube.obj\0tail", "dir"};
const std::size_t kPathLengths[] = {8, 7, 11, 0, 13, 3};

const char kCubeModel[] =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vn 0 0 -1\nvn 0 0 1\n"
    "f 1//1 2//1 3//1\nf 1//1 3//1 4//1\nf 5//2 7//2 6//2\nf 5//2 8//2 7//2\n";

ScriptTypeRecord gFooType = {"_p_Foo", "Foo *"};
lua_State* gL = nullptr;
int gCommandRefs[5];
int gModuleRef = LUA_NOREF;
PreparedInput gFuzzInput;
Stats gFuzzStats;

// Reads the fuzz input from the front.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t Byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    double Double() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | Byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
};

enum ArgKind {
    ArgNil,
    ArgBoolean,
    ArgNumber,
    ArgSmallNumber,
    ArgNumericString,
    ArgWordString,
    ArgPathString,
    ArgTable,
    ArgModuleTable,
    ArgFunction,
    ArgLightUserdata,
    ArgUserdata,
    ArgTypedObject,
    ArgThread,
    ArgKindCount
};

struct Arg {
    ArgKind kind;
    std::string text;  // the string, for the string kinds
    double number;
};

int NoOp(lua_State*) { return 0; }

void PushArg(lua_State* L, const Arg& arg) {
    switch (arg.kind) {
    case ArgNil: lua_pushnil(L); break;
    case ArgBoolean: lua_pushboolean(L, arg.number != 0); break;
    case ArgNumber:
    case ArgSmallNumber: lua_pushnumber(L, arg.number); break;
    case ArgNumericString:
    case ArgWordString:
    case ArgPathString: lua_pushlstring(L, arg.text.data(), arg.text.size()); break;
    case ArgTable: lua_newtable(L); break;
    case ArgModuleTable: lua_rawgeti(L, LUA_REGISTRYINDEX, gModuleRef); break;
    case ArgFunction: lua_pushcfunction(L, NoOp); break;
    case ArgLightUserdata: lua_pushlightuserdata(L, &gFooType); break;
    case ArgUserdata: lua_newuserdata(L, 4); break;
    case ArgTypedObject: {
        auto* block = static_cast<ScriptTypedObject*>(lua_newuserdata(L, sizeof(ScriptTypedObject)));
        block->type = &gFooType;
        block->own = 0;
        block->object = &gFooType;
        lua_newtable(L);
        lua_pushstring(L, kScriptTypeMarker);
        lua_pushlightuserdata(L, &gFooType);
        lua_rawset(L, -3);
        lua_setmetatable(L, -2);
        break;
    }
    case ArgThread: lua_newthread(L); break;
    default: std::abort();
    }
}

const char* TypeNameOf(const Arg& arg) {
    switch (arg.kind) {
    case ArgNil: return "nil";
    case ArgBoolean: return "boolean";
    case ArgNumber:
    case ArgSmallNumber: return "number";
    case ArgNumericString:
    case ArgWordString:
    case ArgPathString: return "string";
    case ArgTable:
    case ArgModuleTable: return "table";
    case ArgFunction: return "function";
    case ArgLightUserdata:
    case ArgUserdata: return "userdata (unknown type)";
    case ArgTypedObject: return "Foo *";
    case ArgThread: return "thread";
    default: std::abort();
    }
}

bool IsNumberArg(const Arg& arg) {
    return arg.kind == ArgNumber || arg.kind == ArgSmallNumber || arg.kind == ArgNumericString;
}

bool IsPathArg(const Arg& arg) {
    return arg.kind == ArgNil || IsNumberArg(arg) || arg.kind == ArgWordString || arg.kind == ArgPathString;
}

Arg ReadArg(Reader& in) {
    Arg arg;
    arg.kind = static_cast<ArgKind>(in.Byte() % ArgKindCount);
    arg.number = 0;
    switch (arg.kind) {
    case ArgBoolean: arg.number = in.Byte() & 1; break;
    case ArgNumber: arg.number = in.Double(); break;
    case ArgSmallNumber: arg.number = static_cast<std::int8_t>(in.Byte()) * 10.0; break;
    case ArgNumericString: {
        const std::uint8_t pick = in.Byte();
        arg.text = kNumericStrings[pick % (sizeof kNumericStrings / sizeof *kNumericStrings)];
        if (pick & 0x80) arg.text += std::string("\0zz", 3);  // Lua reads a number up to a zero byte
        break;
    }
    case ArgWordString: {
        // Starts with a letter g..z, so Lua never reads it as a number (no "inf", "nan", hex).
        const unsigned length = 1 + in.Byte() % 12;
        for (unsigned i = 0; i < length; ++i) {
            const std::uint8_t b = in.Byte();
            char c = static_cast<char>('g' + b % 20);
            if (i > 0 && (b & 0xE0) == 0xE0) c = static_cast<char>('0' + b % 10);
            if (i > 0 && b == 0xFF) c = '\0';
            arg.text += c;
        }
        break;
    }
    case ArgPathString: {
        const std::size_t pick = in.Byte() % (sizeof kPaths / sizeof *kPaths);
        arg.text.assign(kPaths[pick], kPathLengths[pick]);
        break;
    }
    default: break;
    }
    return arg;
}

// The message the call must fail with, or empty when it must succeed.
std::string ExpectedError(const Command& command, const std::vector<Arg>& args) {
    char text[256];
    if (static_cast<int>(args.size()) != command.count) {
        std::snprintf(text, sizeof text, "Error in %s expected %d..%d args, got %d", command.name, command.count,
                      command.count, static_cast<int>(args.size()));
        return text;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool path = command.hasPath && i == 0;
        if (path ? IsPathArg(args[i]) : IsNumberArg(args[i])) continue;
        std::snprintf(text, sizeof text, "Error in %s (arg %d), expected '%s' got '%s'", command.name,
                      static_cast<int>(i + 1), path ? "char const *" : "float", TypeNameOf(args[i]));
        return text;
    }
    return std::string();
}

struct SceneSnapshot {
    Camera* camera;
    std::size_t nodes;
    std::size_t assets;
    Entity* groundPlane;
    Camera* worldCamera;
    std::int32_t rigidBodies;
};

SceneSnapshot Snapshot() {
    return SceneSnapshot{gCamera,  gCamera ? gCamera->nodes.size() : 0, gAssets ? gAssets->size() : 0,
                         gGroundPlane, gWorld ? gWorld->camera : nullptr, gFuzzStats.rigidBodyCount};
}

// The model file named by a path argument, as the command reads it: up to the first zero byte.
std::string PathText(const Arg& arg) {
    if (arg.kind == ArgNil) return std::string();
    if (arg.kind == ArgNumber || arg.kind == ArgSmallNumber) return "(number)";
    return std::string(arg.text.c_str());
}

// The value a number argument reads as; a numeric string through Lua's own conversion.
double NumberOf(const Arg& arg) {
    if (arg.kind != ArgNumericString) return arg.number;
    lua_pushlstring(gL, arg.text.data(), arg.text.size());
    const double value = lua_tonumber(gL, -1);
    lua_pop(gL, 1);
    return value;
}

bool SameFloat(float actual, double expected) {
    const float value = static_cast<float>(expected);
    return actual == value || (std::isnan(actual) && std::isnan(value));
}

void CheckSuccess(const Command& command, const std::vector<Arg>& args, const SceneSnapshot& before) {
    const SceneSnapshot after = Snapshot();
    if (std::strcmp(command.name, "SetCamera") == 0) {
        if (!gCamera || after.nodes != 0 || after.assets != before.assets) std::abort();
    } else if (std::strcmp(command.name, "AddCameraNode") == 0) {
        if (after.camera != before.camera || after.nodes != before.nodes + 1) std::abort();
        const CameraNode& node = gCamera->nodes.back();
        for (int i = 0; i < 7; ++i) {
            if (!SameFloat(node.values[i], NumberOf(args[i]))) std::abort();
        }
    } else if (command.hasPath) {
        if (after.assets != before.assets + 1) std::abort();
        const Asset* asset = gAssets->back();
        const bool readable = PathText(args[0]) == "cube.obj";
        if ((asset->mesh != nullptr) != readable) std::abort();
        if (!SameFloat(asset->position.x, NumberOf(args[1])) || !SameFloat(asset->position.y, NumberOf(args[2])) ||
            !SameFloat(asset->position.z, NumberOf(args[3])) || asset->position.w != 0.0f)
            std::abort();
        if (std::strcmp(command.name, "AddGround") == 0) {
            if (!gGroundPlane || after.rigidBodies != before.rigidBodies) std::abort();
        } else if (after.groundPlane != before.groundPlane) {
            std::abort();
        }
    } else {  // FinalizeScene
        if (gWorld->camera != gCamera) std::abort();
    }
}

void CheckUnchanged(const SceneSnapshot& before) {
    const SceneSnapshot after = Snapshot();
    if (after.camera != before.camera || after.nodes != before.nodes || after.assets != before.assets ||
        after.groundPlane != before.groundPlane || after.worldCamera != before.worldCamera ||
        after.rigidBodies != before.rigidBodies)
        std::abort();
}

void CallCommand(Reader& in) {
    const Command& command = kCommands[in.Byte() % 5];
    const unsigned count = in.Byte() % 10;
    std::vector<Arg> args;
    for (unsigned i = 0; i < count; ++i) args.push_back(ReadArg(in));

    const std::string expected = ExpectedError(command, args);
    const SceneSnapshot before = Snapshot();
    const int index = static_cast<int>(&command - kCommands);
    lua_rawgeti(gL, LUA_REGISTRYINDEX, gCommandRefs[index]);
    for (const Arg& arg : args) PushArg(gL, arg);
    const int status = lua_pcall(gL, static_cast<int>(args.size()), LUA_MULTRET, 0);
    if (expected.empty()) {
        if (status != 0) {
            std::fprintf(stderr, "%s failed: %s\n", command.name, lua_tostring(gL, -1));
            std::abort();
        }
        if (lua_gettop(gL) != 0) std::abort();  // commands return no results
        CheckSuccess(command, args, before);
    } else {
        size_t length = 0;
        const char* message = status == LUA_ERRRUN ? lua_tolstring(gL, -1, &length) : nullptr;
        if (!message || expected != std::string(message, length)) {
            std::fprintf(stderr, "%s: expected \"%s\", got \"%s\"\n", command.name, expected.c_str(),
                         message ? message : "(no error)");
            std::abort();
        }
        CheckUnchanged(before);
    }
    lua_settop(gL, 0);
}

// The module table's field functions called directly with arguments of any kind: an error is
// fine, a crash is not.
void CallFieldFunction(Reader& in) {
    lua_rawgeti(gL, LUA_REGISTRYINDEX, gModuleRef);
    if (!lua_getmetatable(gL, -1)) std::abort();
    lua_getfield(gL, -1, (in.Byte() & 1) ? "__index" : "__newindex");
    const unsigned count = in.Byte() % 4;
    for (unsigned i = 0; i < count; ++i) {
        const Arg arg = ReadArg(in);
        // A command overwritten through the raw write would only make later calls fail.
        if (arg.kind == ArgPathString || arg.kind == ArgWordString || arg.kind == ArgNumericString) {
            lua_pushstring(gL, ("fuzz_" + arg.text).c_str());
        } else {
            PushArg(gL, arg);
        }
    }
    lua_pcall(gL, static_cast<int>(count), 0, 0);
    lua_settop(gL, 0);
}

void ClearAddedAssets() {
    if (!gAssets) return;
    for (Asset* asset : *gAssets) FreeAsset(asset);
    gAssets->clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-lua-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
    FILE* cube = std::fopen("cube.obj", "wb");
    std::fwrite(kCubeModel, 1, sizeof kCubeModel - 1, cube);
    std::fclose(cube);
    FILE* bad = std::fopen("bad.obj", "wb");
    std::fputs("f 9 9 9\nvn nan nan nan\n", bad);
    std::fclose(bad);
    mkdir("dir", 0700);

    CreatePhysicsWorld();
    gStats = &gFuzzStats;
    gInput = &gFuzzInput;
    gDevice = nullptr;
    gEffect = nullptr;
    gImporter = new Assimp::Importer;
    gAssets = new std::vector<Asset*>();
    gCamera = InitCamera(0, 0, -150, 0, 0, 0);
    gWorld = new World(20.0f);
    gGroundPlane = InitPlaneEntity(new Entity, D3DXVECTOR4{0, -150, 0, 0}, 1000.0f, Color{1, 1, 1, 1});

    gL = luaL_newstate();
    luaL_openlibs(gL);
    lua_pushcfunction(gL, luaopen_game);
    lua_pushstring(gL, "game");
    lua_call(gL, 1, 1);
    if (!lua_isstring(gL, -1) || std::strcmp(lua_tostring(gL, -1), "game") != 0) std::abort();
    lua_settop(gL, 0);
    lua_getglobal(gL, "game");
    lua_pushvalue(gL, -1);
    gModuleRef = luaL_ref(gL, LUA_REGISTRYINDEX);
    for (int i = 0; i < 5; ++i) {
        lua_getfield(gL, -1, kCommands[i].name);
        if (!lua_iscfunction(gL, -1)) std::abort();
        gCommandRefs[i] = luaL_ref(gL, LUA_REGISTRYINDEX);
    }
    lua_settop(gL, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    for (int calls = 0; calls < 32 && in.size; ++calls) {
        if (in.Byte() % 8 == 7)
            CallFieldFunction(in);
        else
            CallCommand(in);
    }
    // Back to one camera that the World names, and no assets, so memory stays bounded.
    FinalizeScene();
    ClearAddedAssets();
    gImporter->FreeScene();
    lua_gc(gL, LUA_GCCOLLECT, 0);
    return 0;
}
