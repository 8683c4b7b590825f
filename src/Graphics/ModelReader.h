// ModelReader.h -- model files read in processes of their own: a small reader process forks a
// fresh reading process per file and sends back the first mesh.
#pragma once

#include <cstdint>
#include <string>

#include "Mesh.h"

// What a read gave. Drawable: the arrays hold the first mesh and belong to the caller.
struct ModelRead {
    enum Outcome { kStopped, kUnread, kUndrawable, kDrawable };
    Outcome outcome = kUnread;
    const char* reason = nullptr;  // why a read first mesh cannot be drawn
    MeshVertex* vertices = nullptr;
    unsigned short* indices = nullptr;
    unsigned vertexCount = 0;
    unsigned faceCount = 0;
};

// Starts the reader process while this process is small (before any window, device or sound
// exists). Without it the first read starts one from the process as it is then.
void StartModelReader();

// Starts reading path in the running reader now, for the ReadModel of the same path that comes
// next. That read takes this one's result when the path still names the same file, unchanged
// (its identity, size and times), and reads the file again otherwise. The check covers the
// named file only, not files it names in turn.
void ReadModelAhead(const std::string& path);

// Ends the reader process and waits for it; the next read starts a new one.
void StopModelReader();

// Reads the first mesh of the model file at path, taken from the working directory, in a
// reading process with a memory limit and a time bound. A file that crashes the importer,
// hangs it or floods it with allocations ends only that process: kStopped. A reader process
// that was killed is replaced.
ModelRead ReadModel(const std::string& path);
