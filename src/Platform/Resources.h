// Resources.h -- data carried inside the executable, found by integer id.
#pragma once

#include <cstddef>

struct EmbeddedResource {
    int id;
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const unsigned kEmbeddedResourceCount;

// The resource with this id, or nullptr.
const EmbeddedResource* FindEmbeddedResource(int id);
