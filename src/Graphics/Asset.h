// Asset.h -- an entity whose mesh is read from a model file; gImporter, gAssets.
#pragma once

#include <vector>

#include "Entity.h"
#include "Mesh.h"

namespace Assimp {
class Importer;
}

struct Asset : Entity {
    MeshData* meshData;
    Mesh* ownMesh;
    MeshVertex* vertices;
    unsigned short* indices;

    // Reads the model at path (relative to the working directory) in a process of its own that
    // sends back the first mesh (ModelReader.h); without gImporter nothing is read.
    explicit Asset(const char* path);
};

extern Assimp::Importer* gImporter;
extern std::vector<Asset*>* gAssets;
