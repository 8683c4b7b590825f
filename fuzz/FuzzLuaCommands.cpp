// FuzzLuaCommands.cpp -- the module "game" installed into a fresh Lua state per input, over a
// registry type chain the input builds (none, foreign values, rings with and without ours,
// broken chains), with accessors in ".get"/".set"; then its five commands called with arguments
// of every Lua type and count: each call either succeeds with its effect or fails with the
// exact message and changes nothing.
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
ScriptTypeTable* gOurTable = nullptr;  // the module's own type table, found at start
ScriptTypeTable gForeignTables[3];     // other modules' tables, chained as the input says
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

bool IsUserdataArg(const Arg& arg) {
    return arg.kind == ArgLightUserdata || arg.kind == ArgUserdata || arg.kind == ArgTypedObject;
}

// The module table's field functions, and the globals swig_type and swig_equals that it installs,
// called directly with arguments of any kind: the field functions may fail, never crash; the
// two globals answer with the type name, and whether two typed objects hold the same object.
void CallFieldFunction(Reader& in) {
    static const char* const kFunctions[] = {"__index", "__newindex", "swig_type", "swig_equals"};
    const int which = in.Byte() % 4;
    if (which < 2) {
        lua_rawgeti(gL, LUA_REGISTRYINDEX, gModuleRef);
        if (!lua_getmetatable(gL, -1)) std::abort();
        lua_getfield(gL, -1, kFunctions[which]);
    } else {
        lua_getglobal(gL, kFunctions[which]);
    }
    const int function = lua_gettop(gL);
    const unsigned count = in.Byte() % 4;
    std::vector<Arg> args;
    for (unsigned i = 0; i < count; ++i) {
        args.push_back(ReadArg(in));
        const Arg& arg = args.back();
        // A command overwritten through the raw write would only make later calls fail.
        if (arg.kind == ArgPathString || arg.kind == ArgWordString || arg.kind == ArgNumericString) {
            lua_pushstring(gL, ("fuzz_" + arg.text).c_str());
        } else {
            PushArg(gL, arg);
        }
    }
    const int status = lua_pcall(gL, static_cast<int>(count), 1, 0);
    if (which == 2 && count > 0) {
        const char* name = status == 0 ? lua_tostring(gL, function) : nullptr;
        if (!name || std::strcmp(name, TypeNameOf(args[0])) != 0) std::abort();
    } else if (which == 3 && count == 2) {
        if (status != 0) std::abort();
        if (IsUserdataArg(args[0]) && IsUserdataArg(args[1])) {
            const bool same = args[0].kind == ArgTypedObject && args[1].kind == ArgTypedObject;
            if (!lua_isboolean(gL, function) || (lua_toboolean(gL, function) != 0) != same) std::abort();
        } else if (!lua_isnil(gL, function)) {
            std::abort();
        }
    }
    lua_settop(gL, 0);
}

// What the input put into the module's accessor tables.
enum AccessorFlags {
    GetterInstalled = 1,     // .get.fuzz_g is a native getter
    SetterInstalled = 2,     // .set.fuzz_s is a native setter
    GetIsNotATable = 4,      // .get replaced by a string
    SetIsLuaFunction = 8,    // .set.fuzz_s is a Lua function, which the module does not call
    GetterRaises = 16,       // .get.fuzz_r raises an error
};
constexpr lua_Number kGetterValue = 42;
unsigned gAccessors = 0;
int gSetterCalls = 0;
lua_Number gSetterValue = 0;

int Getter(lua_State* L) {
    lua_pushnumber(L, kGetterValue);
    return 1;
}

int Setter(lua_State* L) {
    ++gSetterCalls;
    gSetterValue = lua_tonumber(L, 1);
    return 0;
}

int RaisingGetter(lua_State* L) { return luaL_error(L, "fuzz getter"); }

void SetAccessor(int metatable, const char* accessors, const char* key, lua_CFunction fn) {
    lua_pushstring(gL, accessors);
    lua_rawget(gL, metatable);
    lua_pushstring(gL, key);
    if (fn) lua_pushcfunction(gL, fn);
    else luaL_loadstring(gL, "return 1");
    lua_rawset(gL, -3);
    lua_pop(gL, 1);
}

void FillAccessors(std::uint8_t flags) {
    gAccessors = flags;
    lua_rawgeti(gL, LUA_REGISTRYINDEX, gModuleRef);
    if (!lua_getmetatable(gL, -1)) std::abort();
    const int metatable = lua_gettop(gL);
    if (flags & GetterInstalled) SetAccessor(metatable, ".get", "fuzz_g", Getter);
    if (flags & GetterRaises) SetAccessor(metatable, ".get", "fuzz_r", RaisingGetter);
    if (flags & SetterInstalled) SetAccessor(metatable, ".set", "fuzz_s", Setter);
    if (flags & SetIsLuaFunction) SetAccessor(metatable, ".set", "fuzz_s", nullptr);
    if (flags & GetIsNotATable) {
        lua_pushstring(gL, ".get");
        lua_pushstring(gL, "not a table");
        lua_rawset(gL, metatable);
    }
    lua_settop(gL, 0);
}

// game[key] read, or game[key] = 7 written, as a script does: through the metamethods.
int IndexModule(lua_State* L) {
    const char* key = lua_tostring(L, 1);
    const bool write = lua_toboolean(L, 2) != 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, gModuleRef);
    if (write) {
        lua_pushnumber(L, 7);
        lua_setfield(L, -2, key);
        return 0;
    }
    lua_getfield(L, -1, key);
    return 1;
}

void AccessField(Reader& in) {
    static const char* const kKeys[] = {"fuzz_g", "fuzz_s", "fuzz_r", "fuzz_other"};
    const std::uint8_t pick = in.Byte();
    const char* key = kKeys[pick % 4];
    const bool write = (pick & 4) != 0;
    lua_rawgeti(gL, LUA_REGISTRYINDEX, gModuleRef);
    lua_pushstring(gL, key);
    lua_rawget(gL, -2);
    const bool raw = !lua_isnil(gL, -1);
    lua_settop(gL, 0);

    const int calls = gSetterCalls;
    lua_pushcfunction(gL, IndexModule);
    lua_pushstring(gL, key);
    lua_pushboolean(gL, write);
    const int status = lua_pcall(gL, 2, write ? 0 : 1, 0);
    const bool getter = !raw && (gAccessors & GetterInstalled) && !(gAccessors & GetIsNotATable) &&
                        std::strcmp(key, "fuzz_g") == 0;
    const bool setter = !raw && (gAccessors & SetterInstalled) && !(gAccessors & SetIsLuaFunction) &&
                        std::strcmp(key, "fuzz_s") == 0;
    const bool raises = !raw && (gAccessors & GetterRaises) && !(gAccessors & GetIsNotATable) &&
                        std::strcmp(key, "fuzz_r") == 0;
    if (write) {
        if (status != 0) std::abort();
        if (setter != (gSetterCalls == calls + 1) || (setter && gSetterValue != 7)) std::abort();
    } else if (raises) {
        if (status == 0) std::abort();
    } else {
        if (status != 0) std::abort();
        if (getter && lua_tonumber(gL, -1) != kGetterValue) std::abort();
        if (!raw && !getter && !lua_isnil(gL, -1)) std::abort();  // a missing field reads as nil
    }
    lua_settop(gL, 0);
}

// The registry's type chain before the module is installed, by the input's choice.
enum ChainKind {
    ChainNone,
    ChainString,         // a value that is not a light userdata
    ChainNullHead,       // a null light userdata
    ChainForeignRing,    // a ring of other modules' tables
    ChainRingWithOurs,   // a ring that already holds ours
    ChainNullEnded,      // a chain whose last table points nowhere
    ChainLoopPastHead,   // a chain whose tail loops back past its head
    ChainTable,          // a table
    ChainKindCount
};

bool WellFormed(ChainKind kind) { return kind != ChainNullEnded && kind != ChainLoopPastHead; }

ChainKind BuildChain(Reader& in) {
    const ChainKind kind = static_cast<ChainKind>(in.Byte() % ChainKindCount);
    const std::uint8_t shape = in.Byte();
    const int count = kind == ChainLoopPastHead ? 2 + shape % 2 : 1 + shape % 3;
    gOurTable->next = gOurTable;
    for (int i = 0; i < 3; ++i) gForeignTables[i] = ScriptTypeTable{nullptr, 0, nullptr};
    for (int i = 0; i < count; ++i) gForeignTables[i].next = &gForeignTables[(i + 1) % count];
    lua_pushstring(gL, kScriptTypeTableKey);
    switch (kind) {
    case ChainNone: lua_pushnil(gL); break;
    case ChainString: lua_pushstring(gL, "chain"); break;
    case ChainNullHead: lua_pushlightuserdata(gL, nullptr); break;
    case ChainForeignRing: lua_pushlightuserdata(gL, &gForeignTables[0]); break;
    case ChainRingWithOurs: {
        ScriptTypeTable* before = &gForeignTables[(shape >> 2) % count];
        gOurTable->next = before->next;
        before->next = gOurTable;
        lua_pushlightuserdata(gL, (shape & 0x80) ? gOurTable : &gForeignTables[0]);
        break;
    }
    case ChainNullEnded:
        gForeignTables[count - 1].next = nullptr;
        lua_pushlightuserdata(gL, &gForeignTables[0]);
        break;
    case ChainLoopPastHead:
        gForeignTables[count - 1].next = &gForeignTables[1];
        lua_pushlightuserdata(gL, &gForeignTables[0]);
        break;
    case ChainTable: lua_newtable(gL); break;
    default: std::abort();
    }
    lua_rawset(gL, LUA_REGISTRYINDEX);
    return kind;
}

// After installation over a well-formed chain the registry names a ring that holds ours and
// every table the ring held before.
void CheckChain(ChainKind kind, const bool (&wasOnRing)[3]) {
    lua_pushstring(gL, kScriptTypeTableKey);
    lua_rawget(gL, LUA_REGISTRYINDEX);
    const ScriptTypeTable* head = static_cast<const ScriptTypeTable*>(lua_touserdata(gL, -1));
    lua_pop(gL, 1);
    if (!WellFormed(kind)) return;
    if (!head) std::abort();
    bool ours = false, seen[3] = {false, false, false};
    const ScriptTypeTable* t = head;
    for (int steps = 0; steps < 5; ++steps) {
        ours = ours || t == gOurTable;
        for (int i = 0; i < 3; ++i) seen[i] = seen[i] || t == &gForeignTables[i];
        t = t->next;
        if (!t) std::abort();
        if (t == head) break;
    }
    if (t != head || !ours) std::abort();
    for (int i = 0; i < 3; ++i) {
        if (wasOnRing[i] && !seen[i]) std::abort();
    }
}

// A fresh state with the module installed over the chain the input chose.
void OpenState(Reader& in) {
    gL = luaL_newstate();
    luaL_openlibs(gL);
    const ChainKind kind = BuildChain(in);
    bool wasOnRing[3] = {false, false, false};
    if (kind == ChainForeignRing || kind == ChainRingWithOurs) {
        for (int i = 0; i < 3; ++i) wasOnRing[i] = gForeignTables[i].next != nullptr;
    }
    lua_pushcfunction(gL, luaopen_game);
    lua_pushstring(gL, "game");
    if (lua_pcall(gL, 1, 1, 0) != 0) {
        std::fprintf(stderr, "luaopen_game failed: %s\n", lua_tostring(gL, -1));
        std::abort();
    }
    if (!lua_isstring(gL, -1) || std::strcmp(lua_tostring(gL, -1), "game") != 0) std::abort();
    lua_settop(gL, 0);
    CheckChain(kind, wasOnRing);

    lua_getglobal(gL, "game");
    lua_pushvalue(gL, -1);
    gModuleRef = luaL_ref(gL, LUA_REGISTRYINDEX);
    for (int i = 0; i < 5; ++i) {
        lua_getfield(gL, -1, kCommands[i].name);
        if (!lua_iscfunction(gL, -1)) std::abort();
        gCommandRefs[i] = luaL_ref(gL, LUA_REGISTRYINDEX);
    }
    lua_settop(gL, 0);
    FillAccessors(in.Byte());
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

    // The module's own table is what it names in a registry that had none.
    gL = luaL_newstate();
    lua_pushcfunction(gL, luaopen_game);
    lua_pushstring(gL, "game");
    lua_call(gL, 1, 1);
    lua_pushstring(gL, kScriptTypeTableKey);
    lua_rawget(gL, LUA_REGISTRYINDEX);
    gOurTable = static_cast<ScriptTypeTable*>(lua_touserdata(gL, -1));
    if (!gOurTable) std::abort();
    lua_close(gL);
    gL = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    OpenState(in);
    for (int calls = 0; calls < 32 && in.size; ++calls) {
        const std::uint8_t op = in.Byte() % 8;
        if (op == 7)
            CallFieldFunction(in);
        else if (op == 6)
            AccessField(in);
        else
            CallCommand(in);
    }
    // Back to one camera that the World names, and no assets, so memory stays bounded.
    FinalizeScene();
    ClearAddedAssets();
    lua_close(gL);
    gL = nullptr;
    return 0;
}
