// Effect.cpp -- the shared effect.
#include "Effect.h"

ID3DXEffect* gEffect = nullptr;
