// ModelAnswer.h -- what a reading process sends back for one model file, and its bounds.
#pragma once

#include <cstdint>

// The reading process writes its answer to this descriptor: a header, then for a drawable mesh
// its vertices and its indices, then it ends.
constexpr int kModelAnswerFd = 3;

// 16-bit indices reach vertices 0..65535.
constexpr std::uint32_t kMaxModelVertices = 65536;
// More triangles than any model drawn with 16-bit indices needs (24 MiB of indices).
constexpr std::uint32_t kMaxModelFaces = std::uint32_t(1) << 22;

// What a read may take beyond what the reading process holds when it starts.
constexpr std::uint64_t kModelReadMemory = std::uint64_t(512) << 20;

// kRefused: the file was not read as a data file (DataFile.h); the reason is its refusal code.
enum class ModelVerdict : std::uint32_t { kUnread, kUndrawable, kDrawable, kRefused };

// Why a read first mesh cannot be drawn as a triangle list: ModelAnswerHeader::reason indexes it.
constexpr const char* kUndrawableReasons[] = {"has no mesh",
                                              "has no vertices",
                                              "has no normals",
                                              "has no faces",
                                              "has more than 65536 vertices",
                                              "has more than 4194304 faces",
                                              "has faces that are not triangles",
                                              "has an index past its vertices"};
constexpr std::int32_t kUndrawableReasonCount = sizeof kUndrawableReasons / sizeof kUndrawableReasons[0];

// Followed, for kDrawable, by vertexCount MeshVertex records and 3 * faceCount 16-bit indices.
struct ModelAnswerHeader {
    ModelVerdict verdict;
    std::int32_t reason;  // kUndrawable: an index into kUndrawableReasons; kRefused: its code; else -1
    std::uint32_t vertexCount;
    std::uint32_t faceCount;
};
