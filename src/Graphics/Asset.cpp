// Asset.cpp -- entities whose mesh comes from a model file; the shared importer and asset list.
#include "Asset.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "App/App.h"
#include "App/Sanitizer.h"
#include "App/Sound.h"
#include "Effect.h"
#include "Paths.h"
#include "Stats.h"

Assimp::Importer* gImporter = nullptr;
std::vector<Asset*>* gAssets = nullptr;

namespace {

// CalcTangentSpace | JoinIdenticalVertices | Triangulate | SortByPType, after ValidateDataStructure,
// which turns a scene whose faces or references point past its arrays into a failed read before
// any of the four steps trusts them.
constexpr unsigned kImportFlags = 0x800B | 0x400;

// 16-bit indices reach vertices 0..65535.
constexpr unsigned kMaxVertices = 65536;

// What a read may take beyond what the process held when it began, and how long it may run.
constexpr std::uint64_t kReadMemory = std::uint64_t(512) << 20;
constexpr std::chrono::seconds kReadTime(10);

const char* const kReasons[] = {"has no mesh",    "has no vertices",
                                "has no normals", "has no faces",
                                "has more than 65536 vertices",
                                "has faces that are not triangles",
                                "has an index past its vertices"};

// Why the first mesh of a read scene cannot be drawn as a triangle list (an index into
// kReasons), or -1 when it can.
int UndrawableReason(const aiScene* scene) {
    if (scene->mNumMeshes == 0 || !scene->mMeshes || !scene->mMeshes[0]) return 0;
    const aiMesh* mesh = scene->mMeshes[0];
    if (mesh->mNumVertices == 0 || !mesh->mVertices) return 1;
    if (!mesh->mNormals) return 2;
    if (mesh->mNumFaces == 0 || !mesh->mFaces) return 3;
    if (mesh->mNumVertices > kMaxVertices) return 4;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices) return 5;
        for (unsigned j = 0; j < 3; ++j) {
            if (face.mIndices[j] >= mesh->mNumVertices) return 6;
        }
    }
    return -1;
}

// The path for the diagnostic line: bytes outside ASCII show as '?', whatever the locale.
std::wstring Printable(const char* text) {
    std::wstring out;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        out += c < 0x80 ? static_cast<wchar_t>(c) : L'?';
    }
    return out;
}

// What the reading process sends back ahead of the mesh: the verdict and the mesh's size.
enum class Verdict : std::uint32_t { kUnread, kUndrawable, kDrawable };
struct ReadHeader {
    Verdict verdict;
    std::int32_t reason;
    std::uint32_t vertexCount;
    std::uint32_t faceCount;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// A process's total (field 0) or resident (field 1) memory in bytes, from /proc/<pid>/statm.
std::uint64_t MemoryBytes(pid_t pid, int field) {
    unsigned long sizes[2] = {0, 0};
    const std::string file = "/proc/" + std::to_string(pid) + "/statm";
    if (FILE* statm = std::fopen(file.c_str(), "r")) {
        if (std::fscanf(statm, "%lu %lu", &sizes[0], &sizes[1]) != 2) sizes[0] = sizes[1] = 0;
        std::fclose(statm);
    }
    return std::uint64_t(sizes[field]) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

std::uint64_t ResidentBytes(pid_t pid) { return MemoryBytes(pid, 1); }

// The parent's end of the channel to the reading process. Besides the process's own address
// space limit, its resident memory is watched here, which also holds where that limit cannot
// be set (under AddressSanitizer).
struct ChildReader {
    pid_t pid;
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t residentLimit;

    // Reads exactly size bytes unless the deadline passes or the process grows past its limit.
    bool ReadAll(void* data, std::size_t size) const {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            if (std::chrono::steady_clock::now() > deadline || ResidentBytes(pid) > residentLimit) return false;
            pollfd ready = {fd, POLLIN, 0};
            const int polled = poll(&ready, 1, 20);
            if (polled < 0 && errno != EINTR) return false;
            if (polled <= 0) continue;
            const ssize_t n = read(fd, p, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }
};

// The reading process: reads the file through its copy of gImporter and sends the verdict,
// then the vertices and indices of a drawable first mesh.
[[noreturn]] void ReadInChild(const std::string& path, int fd) {
    // AddressSanitizer reserves more address space than any limit worth setting.
    if (!kAddressSanitizer) {
        const std::uint64_t mapped = MemoryBytes(getpid(), 0);
        const rlimit limit = {rlim_t(mapped + kReadMemory), rlim_t(mapped + kReadMemory)};
        if (mapped) setrlimit(RLIMIT_AS, &limit);
    }
    ReadHeader header = {Verdict::kUnread, -1, 0, 0};
    try {
        const aiScene* scene = gImporter->ReadFile(path, kImportFlags);
        if (!scene) _exit(WriteAll(fd, &header, sizeof header) ? 0 : 1);
        header.reason = UndrawableReason(scene);
        if (header.reason >= 0) {
            header.verdict = Verdict::kUndrawable;
            _exit(WriteAll(fd, &header, sizeof header) ? 0 : 1);
        }
        const aiMesh* mesh = scene->mMeshes[0];
        header = ReadHeader{Verdict::kDrawable, -1, mesh->mNumVertices, mesh->mNumFaces};
        if (!WriteAll(fd, &header, sizeof header)) _exit(1);
        MeshVertex* vertices = new MeshVertex[mesh->mNumVertices];
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            const aiVector3D& p = mesh->mVertices[i];
            const aiVector3D& n = mesh->mNormals[i];
            vertices[i] = MeshVertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, Color{1.0f, 1.0f, 1.0f, 1.0f}};
        }
        unsigned short* indices = new unsigned short[std::size_t(mesh->mNumFaces) * 3];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            for (unsigned j = 0; j < 3; ++j) {
                indices[f * 3 + j] = static_cast<unsigned short>(mesh->mFaces[f].mIndices[j]);
            }
        }
        const bool sent = WriteAll(fd, vertices, sizeof(MeshVertex) * mesh->mNumVertices) &&
                          WriteAll(fd, indices, sizeof(unsigned short) * 3 * std::size_t(mesh->mNumFaces));
        _exit(sent ? 0 : 1);
    } catch (...) {
        // Whatever the importer throws, also out of memory: the file counts as unread.
        const ReadHeader unread = {Verdict::kUnread, -1, 0, 0};
        _exit(WriteAll(fd, &unread, sizeof unread) ? 0 : 1);
    }
}

// Ends the reading process: waits for it until the deadline, then kills it. True when it
// finished on its own.
bool FinishChild(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(1000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Asset::Asset(const char* path)
    : Entity(), meshData(nullptr), ownMesh(nullptr), vertices(nullptr), indices(nullptr), scene(nullptr) {
    InitEntityDefaults(this);
    if (!gImporter || !path) return;

    // The importer runs in a process of its own, with a memory limit and a time bound: a file
    // that crashes it, loops in it or floods it with allocations ends only that process, and the
    // asset has no mesh. An unreadable file is no error: the asset simply has nothing to draw.
    int channel[2];
    if (pipe(channel) != 0) return;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        ReadInChild(NativePath(path), channel[1]);
    }
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        return;
    }
    const ChildReader reader = {pid, channel[0], std::chrono::steady_clock::now() + kReadTime,
                                ResidentBytes(getpid()) + kReadMemory};
    ReadHeader header = {};
    bool complete = reader.ReadAll(&header, sizeof header);
    MeshVertex* readVertices = nullptr;
    unsigned short* readIndices = nullptr;
    if (complete && header.verdict == Verdict::kDrawable) {
        complete = header.vertexCount > 0 && header.vertexCount <= kMaxVertices && header.faceCount > 0 &&
                   header.faceCount <= (1u << 28);
        if (complete) {
            readVertices = new (std::nothrow) MeshVertex[header.vertexCount];
            readIndices = new (std::nothrow) unsigned short[std::size_t(header.faceCount) * 3];
            complete = readVertices && readIndices &&
                       reader.ReadAll(readVertices, sizeof(MeshVertex) * header.vertexCount) &&
                       reader.ReadAll(readIndices, sizeof(unsigned short) * 3 * std::size_t(header.faceCount));
        }
    }
    close(channel[0]);
    complete = FinishChild(pid, complete ? reader.deadline : std::chrono::steady_clock::now()) && complete;
    if (!complete || header.verdict != Verdict::kDrawable) {
        delete[] readVertices;
        delete[] readIndices;
        if (!complete) {
            DebugPrint(L"game: model %ls stopped the importer (a crash, or past its time or memory)\n",
                       Printable(path).c_str());
        } else if (header.verdict == Verdict::kUndrawable && header.reason >= 0 &&
                   header.reason < std::int32_t(sizeof kReasons / sizeof kReasons[0])) {
            DebugPrint(L"game: model %ls %s\n", Printable(path).c_str(), kReasons[header.reason]);
        }
        return;
    }
    vertices = readVertices;
    indices = readIndices;
    const unsigned vertexCount = header.vertexCount;
    const unsigned faceCount = header.faceCount;

    // The mesh copies this descriptor; the arrays it points into live as long as the asset,
    // so every re-creation after a device reset fills from them again.
    meshData = new MeshData{MeshVertexElements, D3DPT_TRIANGLELIST, vertices, indices, vertexCount,
                            faceCount, faceCount * 3, "BasicTech"};
    ownMesh = new Mesh(gDevice, *meshData, gEffect);
    this->mesh = ownMesh;

    if (gStats) {
        gStats->triangleCount += static_cast<std::int32_t>(faceCount);
        gStats->vertexCount += static_cast<std::int32_t>(vertexCount);
    }
}
