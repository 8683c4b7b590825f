// Camera.cpp -- the orbit camera around the origin: input, view and projection.
#include "Camera.h"

#include <algorithm>
#include <cmath>

#include "App/App.h"
#include "App/Input.h"

// The camera that UpdateCamera moves and ApplyCamera hands to the device; while it is null, both
// return at once.
Camera* gCamera = nullptr;

namespace {

const float TwoPi = 6.2831855f;
const float FieldOfView = 0.7853982f;
const float AspectRatio = 1.6f;
const float NearPlane = 1.0f;
const float FarPlane = 5000.0f;
// The orbit distance is clamped to this range on every view update; the constructor's starting
// distance of 150 already lies inside it.
const float MinDistance = 100.0f;
const float MaxDistance = 400.0f;

// Each retired camera is held here once, and stays alive until ReleaseRetiredCameras deletes it.
std::vector<Camera*> gRetiredCameras;

// The angles reset to 0 once a full turn is reached, and the distance clamped.
void LimitAngles(float& pitch, float& yaw, float& distance) {
    // An angle is not wrapped but reset. For example, a yaw of 6.3 becomes 0, not 6.3 - 6.2831855
    // ≈ 0.017, so the view jumps by that small remainder.
    if (std::fabs(pitch) >= TwoPi) pitch = 0.0f;
    if (std::fabs(yaw) >= TwoPi) yaw = 0.0f;
    if (distance < MinDistance) distance = MinDistance;
    if (distance > MaxDistance) distance = MaxDistance;
}

// Eye, target and up of the orbit for the angles and distance, and the view matrix from them.
void OrbitView(float pitch, float yaw, float roll, float distance, const D3DXVECTOR3& localForward,
               const D3DXVECTOR3& localUp, D3DXVECTOR3* eye, D3DXVECTOR3* target, D3DXVECTOR3* up,
               D3DXMATRIX* view) {
    D3DXMATRIX rotation;
    D3DXMatrixRotationYawPitchRoll(&rotation, yaw, pitch, roll);
    D3DXVECTOR3 forward;
    D3DXVec3TransformCoord(&forward, &localForward, &rotation);
    D3DXVec3TransformCoord(up, &localUp, &rotation);
    // Normalizing keeps the eye exactly distance away from the origin, whatever length the rotated
    // local forward has.
    D3DXVec3Normalize(&forward, &forward);
    // The eye sits behind the origin along forward. With zero angles, forward is (0,0,1), so a
    // distance of 150 gives an eye at (0,0,-150) and a target at (0,0,-149), looking toward the
    // origin.
    eye->x = -forward.x * distance;
    eye->y = -forward.y * distance;
    eye->z = -forward.z * distance;
    *target = forward + *eye;
    D3DXMatrixLookAtLH(view, eye, target, up);
}

void ComputeProjection(D3DXMATRIX* projection) {
    D3DXMatrixPerspectiveFovLH(projection, FieldOfView, AspectRatio, NearPlane, FarPlane);
}

}  // namespace

Camera::Camera(float x, float y, float z, float pitch_, float yaw_, float roll_)
    : position(x, y, z),
      pitch(pitch_),
      yaw(yaw_),
      roll(roll_),
      distance(150.0f),
      localUp(0.0f, 1.0f, 0.0f),
      localForward(0.0f, 0.0f, 1.0f),
      lookAt(0.0f, 0.0f, 1.0f),
      up(0.0f, 1.0f, 0.0f) {
    ComputeProjection(&projection);
    // A frame drawn before the first UpdateCamera sees the view that update would make;
    // position, angles, lookAt and up stay as constructed until then.
    float p = pitch, w = yaw, d = distance;
    LimitAngles(p, w, d);
    D3DXVECTOR3 eye, target, viewUp;
    OrbitView(p, w, roll, d, localForward, localUp, &eye, &target, &viewUp, &view);
}

Camera* InitCamera(float x, float y, float z, float pitch, float yaw, float roll) {
    return new Camera(x, y, z, pitch, yaw, roll);
}

// Unlike the constructor, this writes the limited angles and distance back into the camera. It
// also replaces position with the orbit eye, so the x, y, z given at construction last only until
// the first update.
void ComputeCameraView(Camera* camera) {
    LimitAngles(camera->pitch, camera->yaw, camera->distance);
    OrbitView(camera->pitch, camera->yaw, camera->roll, camera->distance, camera->localForward, camera->localUp,
              &camera->position, &camera->lookAt, &camera->up, &camera->view);
}

void UpdateCamera() {
    Camera* camera = gCamera;
    if (!camera) return;
    if (gInput) {
        if (gInput->IsButtonDown(MouseRight)) {
            // While the right button is held, horizontal mouse motion turns yaw and vertical
            // motion turns pitch, both scaled down by 100.
            camera->yaw += gInput->GetMouseDeltaX() / 100;
            camera->pitch += gInput->GetMouseDeltaY() / 100;
        }
        // Wheel motion toward the user shortens the distance. ComputeCameraView then clamps the
        // result to 100..400.
        camera->distance -= gInput->GetMouseWheel() / 50;
    }
    ComputeCameraView(camera);
}

void ApplyCamera() {
    Camera* camera = gCamera;
    if (!camera) return;
    // The projection is rebuilt on every apply from the fixed constants, even when there is no
    // device to receive it.
    ComputeProjection(&camera->projection);
    if (!gDevice) return;
    gDevice->SetTransform(D3DTS_VIEW, &camera->view);
    gDevice->SetTransform(D3DTS_PROJECTION, &camera->projection);
}

void RetireCamera(Camera* camera) {
    if (!camera) return;
    // A camera already in the list is ignored, so ReleaseRetiredCameras never deletes the same
    // camera twice.
    if (std::find(gRetiredCameras.begin(), gRetiredCameras.end(), camera) != gRetiredCameras.end()) return;
    gRetiredCameras.push_back(camera);
}

void ReleaseRetiredCameras() {
    for (Camera* camera : gRetiredCameras) delete camera;
    gRetiredCameras.clear();
}
