// Camera.h -- the orbit camera around the origin; gCamera.
#pragma once

#include <vector>

#include "D3DX9.h"

struct CameraNode {
    float values[7];
};

class Camera {
public:
    // InitCamera: eye position and pitch, yaw, roll.
    Camera(float x, float y, float z, float pitch, float yaw, float roll);

    D3DXVECTOR3 position;
    float pitch;
    float yaw;
    float roll;
    float distance;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    D3DXVECTOR3 localUp;
    D3DXVECTOR3 localForward;
    D3DXVECTOR3 lookAt;
    D3DXVECTOR3 up;
    std::vector<CameraNode> nodes;
};

extern Camera* gCamera;

Camera* InitCamera(float x, float y, float z, float pitch, float yaw, float roll);
void UpdateCamera();
void ApplyCamera();
// Rebuilds camera's angles, eye and view from its input-free state (UpdateCamera's steps 3 to 10).
void ComputeCameraView(Camera* camera);

// A camera that SetCamera replaces may still be the World's picking camera. It is kept
// alive, retired, until no World names it: FinalizeScene, a new World or the shutdown
// releases the retired cameras.
void RetireCamera(Camera* camera);
void ReleaseRetiredCameras();
