// DeviceChild.h -- the reference count shared by every object a device makes.
#pragma once

#include "D3D9.h"

namespace platform {

// An object that holds its device while it lives, as Direct3D's do: the last Release
// frees the object, then lets go of the device.
template <class Interface, class Device = IDirect3DDevice9>
class DeviceChild : public Interface {
public:
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) {
            Device* owner = device;
            delete this;
            owner->Release();
        }
        return left;
    }

protected:
    explicit DeviceChild(Device* device_) : device(device_) { device->AddRef(); }
    ~DeviceChild() override = default;
    Device* const device;

private:
    ULONG references = 1;
};

}  // namespace platform
