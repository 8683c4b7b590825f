// lua_bindings.cpp -- the scripting module "game": installation, argument checks, scene commands.
#include "Bindings/lua_bindings.h"

#include <lua.hpp>

#include <string>

#include "Game/Scene.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Entity.h"

const char* const kScriptTypeTableKey = "swig_runtime_data_type_pointer4";
const char* const kScriptTypeMarker = ".typerecord";

namespace {

// This module wraps no types: its table is empty and starts as a chain of one.
ScriptTypeTable gTypeTable = {nullptr, 0, &gTypeTable};

enum class ChainWalk { kHoldsOurs, kJoinable, kMalformed };

// Walks the chain from head without trusting it: it ends at a null link, back at the head,
// or where it starts to loop without ever returning to the head (Brent's cycle check).
ChainWalk WalkChain(const ScriptTypeTable* head) {
    if (head == &gTypeTable) return ChainWalk::kHoldsOurs;
    const ScriptTypeTable* mark = head;
    std::size_t power = 1, steps = 0;
    for (const ScriptTypeTable* t = head->next; t && t != head; t = t->next) {
        if (t == &gTypeTable) return ChainWalk::kHoldsOurs;
        if (t == mark) return ChainWalk::kMalformed;
        if (++steps == power) {
            mark = t;
            power *= 2;
            steps = 0;
        }
    }
    return ChainWalk::kJoinable;
}

// Links our type table into the state's chain, or starts the chain with it. A null entry
// counts as no chain; a chain that loops past its head is left alone, so our ring never
// takes in its loop.
void AttachTypeTable(lua_State* L) {
    lua_pushstring(L, kScriptTypeTableKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    ScriptTypeTable* head =
        lua_islightuserdata(L, -1) ? static_cast<ScriptTypeTable*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    if (head) {
        if (WalkChain(head) != ChainWalk::kJoinable) return;
        // Merge our ring into the head's: ours may already be linked into another state's
        // chain, and every table of the process stays in one ring.
        ScriptTypeTable* after = head->next ? head->next : head;
        head->next = gTypeTable.next;
        gTypeTable.next = after;
        return;
    }
    lua_pushstring(L, kScriptTypeTableKey);
    lua_pushlightuserdata(L, &gTypeTable);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

// The block at idx when it is a typed object; none for any other value. Only full userdata
// large enough for the block whose metatable names the block's own type record qualify, so
// no foreign memory is read.
const ScriptTypedObject* ToTypedObject(lua_State* L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_objlen(L, idx) < sizeof(ScriptTypedObject)) return nullptr;
    if (!lua_getmetatable(L, idx)) return nullptr;
    lua_pushstring(L, kScriptTypeMarker);
    lua_rawget(L, -2);
    const void* marker = lua_islightuserdata(L, -1) ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 2);
    const ScriptTypedObject* block = static_cast<const ScriptTypedObject*>(lua_touserdata(L, idx));
    if (!marker || block->type != marker) return nullptr;
    return block;
}

const char* TypeName(lua_State* L, int idx) {
    int type = lua_type(L, idx);
    if (type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA) {
        const ScriptTypedObject* object = ToTypedObject(L, idx);
        if (object && object->type->displayName) return object->type->displayName;
        return "userdata (unknown type)";
    }
    return lua_typename(L, type);
}

int TypeOf(lua_State* L) {
    lua_pushstring(L, TypeName(L, 1));
    return 1;
}

int Equals(lua_State* L) {
    if (!lua_isuserdata(L, 1) || !lua_isuserdata(L, 2)) return 0;
    const ScriptTypedObject* a = ToTypedObject(L, 1);
    const ScriptTypedObject* b = ToTypedObject(L, 2);
    lua_pushboolean(L, a && b && a->object == b->object);
    return 1;
}

// Raises a Lua error unless the argument at 1 is a table with a metatable, which it pushes.
void PushModuleMetatable(lua_State* L, const char* what) {
    if (lua_type(L, 1) != LUA_TTABLE) {
        lua_pushfstring(L, "Error in %s, expected a table got '%s'", what, TypeName(L, 1));
        lua_error(L);
    }
    if (!lua_getmetatable(L, 1)) {
        lua_pushfstring(L, "Error in %s, the table has no metatable", what);
        lua_error(L);
    }
}

// Pushes metatable[accessors][key] when it is a native function; returns whether it did.
bool PushAccessor(lua_State* L, int metatable, const char* accessors, int key) {
    lua_pushstring(L, accessors);
    lua_rawget(L, metatable);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushvalue(L, key);
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_iscfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// __index (table, key): reached only for fields the table does not hold.
int ModuleGet(lua_State* L) {
    lua_settop(L, 2);
    PushModuleMetatable(L, "__index");
    if (!PushAccessor(L, 3, ".get", 2)) return 0;
    lua_call(L, 0, 1);
    return 1;
}

// __newindex (table, key, value): reached only for fields the table does not hold.
int ModuleSet(lua_State* L) {
    lua_settop(L, 3);
    PushModuleMetatable(L, "__newindex");
    if (PushAccessor(L, 4, ".set", 2)) {
        lua_pushvalue(L, 3);
        lua_call(L, 1, 0);
        return 0;
    }
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

void CheckArgCount(lua_State* L, const char* name, int count) {
    int n = lua_gettop(L);
    if (n != count) {
        lua_pushfstring(L, "Error in %s expected %d..%d args, got %d", name, count, count, n);
        lua_error(L);
    }
}

void ArgError(lua_State* L, const char* name, int arg, const char* expected) {
    lua_pushfstring(L, "Error in %s (arg %d), expected '%s' got '%s'", name, arg, expected, TypeName(L, arg));
    lua_error(L);
}

void CheckFloats(lua_State* L, const char* name, int first, int last) {
    for (int i = first; i <= last; ++i) {
        if (!lua_isnumber(L, i)) ArgError(L, name, i, "float");
    }
}

void CheckPath(lua_State* L, const char* name, int arg) {
    if (!lua_isstring(L, arg) && !lua_isnil(L, arg)) ArgError(L, name, arg, "char const *");
}

float ToFloat(lua_State* L, int idx) { return static_cast<float>(lua_tonumber(L, idx)); }

int LuaSetCamera(lua_State* L) {
    const char* name = "SetCamera";
    CheckArgCount(L, name, 6);
    CheckFloats(L, name, 1, 6);
    SetCamera(ToFloat(L, 1), ToFloat(L, 2), ToFloat(L, 3), ToFloat(L, 4), ToFloat(L, 5), ToFloat(L, 6));
    return 0;
}

int LuaAddCameraNode(lua_State* L) {
    const char* name = "AddCameraNode";
    CheckArgCount(L, name, 7);
    CheckFloats(L, name, 1, 7);
    AddCameraNode(ToFloat(L, 1), ToFloat(L, 2), ToFloat(L, 3), ToFloat(L, 4), ToFloat(L, 5), ToFloat(L, 6),
                  ToFloat(L, 7));
    return 0;
}

// The path argument of AddAsset and AddGround: its text up to the first zero byte, or
// none for nil. A number turns into its text form here.
template <void (*Command)(char const*, float, float, float)>
int LuaPathCommand(lua_State* L, const char* name) {
    CheckArgCount(L, name, 4);
    CheckPath(L, name, 1);
    CheckFloats(L, name, 2, 4);
    const char* path = lua_tolstring(L, 1, nullptr);
    Command(path, ToFloat(L, 2), ToFloat(L, 3), ToFloat(L, 4));
    return 0;
}

int LuaAddAsset(lua_State* L) { return LuaPathCommand<AddAsset>(L, "AddAsset"); }
int LuaAddGround(lua_State* L) { return LuaPathCommand<AddGround>(L, "AddGround"); }

int LuaFinalizeScene(lua_State* L) {
    CheckArgCount(L, "FinalizeScene", 0);
    FinalizeScene();
    return 0;
}

void RawSetFunction(lua_State* L, int table, const char* name, lua_CFunction fn) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, fn);
    lua_rawset(L, table);
}

}  // namespace

// Returns the value that was on top of the stack at the call; scripts reach the
// commands through the global "game".
extern "C" int luaopen_game(lua_State* L) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    int globals = lua_gettop(L);

    AttachTypeTable(L);

    RawSetFunction(L, globals, "swig_type", TypeOf);
    RawSetFunction(L, globals, "swig_equals", Equals);

    lua_newtable(L);
    int module = lua_gettop(L);
    lua_newtable(L);
    RawSetFunction(L, module + 1, "__index", ModuleGet);
    RawSetFunction(L, module + 1, "__newindex", ModuleSet);
    lua_pushstring(L, ".get");
    lua_newtable(L);
    lua_rawset(L, module + 1);
    lua_pushstring(L, ".set");
    lua_newtable(L);
    lua_rawset(L, module + 1);
    lua_setmetatable(L, module);
    lua_pushstring(L, "game");
    lua_pushvalue(L, module);
    lua_rawset(L, globals);

    RawSetFunction(L, module, "SetCamera", LuaSetCamera);
    RawSetFunction(L, module, "AddCameraNode", LuaAddCameraNode);
    RawSetFunction(L, module, "AddAsset", LuaAddAsset);
    RawSetFunction(L, module, "AddGround", LuaAddGround);
    RawSetFunction(L, module, "FinalizeScene", LuaFinalizeScene);

    lua_pop(L, 2);
    return 1;
}

void SetCamera(float x, float y, float z, float pitch, float yaw, float roll) {
    Camera* old = gCamera;
    gCamera = nullptr;
    if (old) {
        // The World may still pick through the old camera until FinalizeScene or a rebuild.
        if (gWorld && gWorld->camera == old)
            RetireCamera(old);
        else
            delete old;
    }
    gCamera = InitCamera(x, y, z, pitch, yaw, roll);
}

void AddCameraNode(float a, float b, float c, float d, float e, float f, float g) {
    if (!gCamera) return;
    gCamera->nodes.push_back(CameraNode{{a, b, c, d, e, f, g}});
}

void AddAsset(char const* path, float x, float y, float z) {
    if (!gAssets) gAssets = new std::vector<Asset*>();
    // No path reads as a file that cannot be read: an asset without a mesh.
    std::string text = path ? path : "";
    Asset* asset = new Asset(text.c_str());
    asset->position = D3DXVECTOR4{x, y, z, 0.0f};
    gAssets->push_back(asset);
}

void AddGround(char const* path, float x, float y, float z) {
    AddAsset(path, x, y, z);
    if (gGroundPlane) {
        DeleteEntity(gGroundPlane);
        gGroundPlane = nullptr;
    }
    gGroundPlane = InitPlaneEntity(new Entity, D3DXVECTOR4{x, y, z, 0.0f}, 1000.0f, Color{1.0f, 1.0f, 1.0f, 1.0f});
}

void FinalizeScene() {
    if (gWorld) gWorld->camera = gCamera;
    // No World names a retired camera any more.
    ReleaseRetiredCameras();
}
