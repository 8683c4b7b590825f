// lua_bindings.h -- the scripting module "game" for Lua 5.1 hosts.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

extern "C" int luaopen_game(lua_State* L);

// The commands' plain functions, acting on the scene.
void SetCamera(float x, float y, float z, float pitch, float yaw, float roll);
void AddCameraNode(float a, float b, float c, float d, float e, float f, float g);
void AddAsset(char const* path, float x, float y, float z);
void AddGround(char const* path, float x, float y, float z);
void FinalizeScene();

// The records modules of this kind share in one process. The registry entry
// kScriptTypeTableKey holds a light userdata pointing at a ScriptTypeTable; the
// tables of all such modules form one circular chain through `next`.
struct ScriptTypeRecord {
    const char* name;
    const char* displayName;  // may be none
};

struct ScriptTypeTable {
    ScriptTypeRecord** types;
    std::size_t size;
    ScriptTypeTable* next;
};

// The block of a typed object (a full userdata). Its metatable carries, under the raw
// key kScriptTypeMarker, a light userdata equal to `type`: only such userdata are read
// as typed objects.
struct ScriptTypedObject {
    ScriptTypeRecord* type;
    std::uint32_t own;
    void* object;
};

extern const char* const kScriptTypeTableKey;
extern const char* const kScriptTypeMarker;
