// Asset.h -- an entity whose mesh is read from a model file; gImporter, gAssets.
#pragma once

#include <vector>

#include "Entity.h"
#include "Mesh.h"

struct aiScene;
namespace Assimp {
class Importer;
}

struct Asset : Entity {
    MeshData* meshData;
    Mesh* ownMesh;
    MeshVertex* vertices;
    unsigned short* indices;
    const aiScene* scene;

    // Reads the model at path (relative to the working directory) through gImporter.
    explicit Asset(const char* path);
};

extern Assimp::Importer* gImporter;
extern std::vector<Asset*>* gAssets;
