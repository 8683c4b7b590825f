// lua_bindings.h -- the scripting module "game" for Lua 5.1 hosts.
#pragma once

struct lua_State;

extern "C" int luaopen_game(lua_State* L);

// The commands' plain functions, acting on the scene.
void SetCamera(float x, float y, float z, float pitch, float yaw, float roll);
void AddCameraNode(float a, float b, float c, float d, float e, float f, float g);
void AddAsset(char const* path, float x, float y, float z);
void AddGround(char const* path, float x, float y, float z);
void FinalizeScene();
