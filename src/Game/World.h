// World.h -- the puzzle: the shell of cubes, its face grids, colours and rules; gWorld.
#pragma once

#include <vector>

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include "Graphics/Camera.h"
#include "Graphics/Color.h"
#include "Graphics/Entity.h"

struct Cube : Entity {
    int colorIndex;
};

extern const Color CubeColors[5];
extern const Color HighlightColors[5];
extern const Color ReleasedColor;
extern const Color CoreLostColor;
extern const Color CoreWonColor;

class World {
public:
    explicit World(float cubeSize);
    ~World();  // DestroyWorld
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Construction and layout.
    Cube* CreateCube(unsigned face, unsigned row, unsigned col);
    void DeleteCubes(std::vector<Cube*>& list);
    void MakeBodyStatic(Entity* entity);
    void ChooseEndpoints();
    static unsigned EndpointDistance(unsigned faceA, unsigned rowA, unsigned colA, unsigned faceB, unsigned rowB,
                                     unsigned colB, unsigned dimension);
    unsigned EndpointDistance(unsigned faceA, unsigned rowA, unsigned colA, unsigned faceB, unsigned rowB,
                              unsigned colB) const;

    // Clicks and swap.
    void OnCubeClicked(Cube* cube);
    bool AreAdjacent(Cube* a, Cube* b) const;
    void SwapColors(Cube* a, Cube* b);
    void HighlightCube(Cube* cube);
    void ResetCubeColor(Cube* cube);

    // Flood search, release and the end-of-move check.
    void CheckBoard();
    bool FloodSearch(Cube* cube, bool sameColor);
    void ReleaseCube(Cube* cube);
    void EnterGameOver();

    // Picking: the cube-group hit nearest to the camera's eye, or none.
    Cube* PickCube(const btCollisionWorld::AllHitsRayResultCallback& hits) const;

    // The grid cell; none for an empty cell.
    Cube*& Cell(unsigned face, unsigned row, unsigned col) {
        return faces[face][row * dimension + col];
    }
    Cube* Cell(unsigned face, unsigned row, unsigned col) const { return faces[face][row * dimension + col]; }

    Camera* camera;
    unsigned dimension;
    float cubeSize;
    std::vector<Cube*> cubes;
    Cube* selected;
    Cube* startCube;
    Cube* goalCube;
    std::vector<Cube*> visited;
    float cursorX;
    float cursorY;
    D3DXVECTOR3 rayFrom;
    D3DXVECTOR3 rayTo;
    float pulseStep;
    float pulseScale;
    float pulseMax;
    float pulseMin;
    Entity* coreBox;
    std::vector<Cube*> faces[6];  // N*N cells each, row-major
    unsigned numColors;
    unsigned colorQuota;
    std::vector<unsigned> colorCounts;
};

extern World* gWorld;

// The World's step of every update, on gWorld.
void UpdateWorld();
// The world point at view depth 5000 under a screen point.
D3DXVECTOR3 ScreenToWorld(const Camera* camera, float x, float y);
