// Resources.cpp -- lookup of the data carried inside the executable.
#include "Resources.h"

const EmbeddedResource* FindEmbeddedResource(int id) {
    for (unsigned i = 0; i < kEmbeddedResourceCount; ++i) {
        if (kEmbeddedResources[i].id == id) return &kEmbeddedResources[i];
    }
    return nullptr;
}
