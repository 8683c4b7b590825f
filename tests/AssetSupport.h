// AssetSupport.h -- freeing assets: the game keeps its assets for the whole run, a test or a
// fuzzer frees the ones it made.
#pragma once

#include <vector>

#include "Graphics/Asset.h"

// What the asset holds, but not the record.
inline void FreeAssetParts(Asset* asset) {
    DeleteMesh(asset->ownMesh);
    asset->ownMesh = nullptr;
    asset->mesh = nullptr;
    delete asset->meshData;
    asset->meshData = nullptr;
    delete[] asset->vertices;
    asset->vertices = nullptr;
    delete[] asset->indices;
    asset->indices = nullptr;
}

inline void FreeAsset(Asset* asset) {
    FreeAssetParts(asset);
    delete asset;
}

inline void FreeAssets(std::vector<Asset*>*& assets) {
    if (!assets) return;
    for (Asset* asset : *assets) FreeAsset(asset);
    delete assets;
    assets = nullptr;
}
