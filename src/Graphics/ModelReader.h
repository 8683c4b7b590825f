// ModelReader.h -- model files read in processes of their own: each read starts the reading
// program, which sends back the first mesh; this process checks the answer before it uses it.
#pragma once

#include <chrono>
#include <string>

#include "Mesh.h"

// What a read gave. Drawable: the arrays hold the first mesh and belong to the caller.
struct ModelRead {
    enum Outcome { kNotStarted, kStopped, kRefused, kUnread, kUndrawable, kDrawable };
    Outcome outcome = kUnread;
    // Why: for kUndrawable what the first mesh lacks, for kStopped how the reading process
    // ended, for kNotStarted why it could not start, for kRefused why the file was not read
    // (it cannot be opened, is no regular file or is too large: DataFile.h).
    const char* reason = nullptr;
    MeshVertex* vertices = nullptr;
    unsigned short* indices = nullptr;
    unsigned vertexCount = 0;
    unsigned faceCount = 0;
};

// The reading program is game-model-reader beside this process's executable (the game, or any
// program linked with this code). A test puts a stand-in here; empty restores the default.
void SetModelReadingProgram(const std::string& program);

// How long a read may run (10 s); a test shortens it. Zero restores the default.
void SetModelReadTime(std::chrono::milliseconds time);

// Starts reading path now, for the ReadModel of the same path that comes next. That read takes
// this one's result when the path still names the same file, unchanged (its identity, size and
// times), and reads the file again otherwise. The check covers the named file only, not files
// it names in turn.
void ReadModelAhead(const std::string& path);

// Ends a read started ahead and not yet taken, with every process it left, and reaps it.
void DropModelReadAhead();

// Reads the first mesh of the model file at path, taken from the working directory, in a
// process of its own under a memory limit and a time bound; the file is checked as a data file
// (DataFile.h) before that process starts, and again by it. A file that crashes the importer,
// hangs it or floods it with allocations ends only that process, as does an answer that breaks
// the bounds of ModelAnswer.h: kStopped.
ModelRead ReadModel(const std::string& path);
