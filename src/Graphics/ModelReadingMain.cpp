// ModelReadingMain.cpp -- the reading process (game-model-reader PATH): reads one model file
// under an address-space limit and writes its first mesh to descriptor 3 (ModelAnswer.h). The
// file is read whole as a data file (DataFile.h) and the importer reads those bytes.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "App/Sanitizer.h"
#include "DataFile.h"
#include "Graphics/Mesh.h"
#include "Graphics/ModelAnswer.h"

namespace {

// Four steps after ValidateDataStructure, which turns a scene whose faces or references point
// past its arrays into a failed read before any of the four trusts them.
constexpr unsigned kImportFlags = aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices | aiProcess_Triangulate |
                                  aiProcess_SortByPType | aiProcess_ValidateDataStructure;

// Why the first mesh of a read scene cannot be drawn as a triangle list (an index into
// kUndrawableReasons), or -1 when it can.
int UndrawableReason(const aiScene* scene) {
    if (scene->mNumMeshes == 0 || !scene->mMeshes || !scene->mMeshes[0]) return 0;
    const aiMesh* mesh = scene->mMeshes[0];
    if (mesh->mNumVertices == 0 || !mesh->mVertices) return 1;
    if (!mesh->mNormals) return 2;
    if (mesh->mNumFaces == 0 || !mesh->mFaces) return 3;
    if (mesh->mNumVertices > kMaxModelVertices) return 4;
    if (mesh->mNumFaces > kMaxModelFaces) return 5;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices) return 6;
        for (unsigned j = 0; j < 3; ++j) {
            if (face.mIndices[j] >= mesh->mNumVertices) return 7;
        }
    }
    return -1;
}

bool WriteAll(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(kModelAnswerFd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// Limits the address space to what the process maps now and a read's memory more.
void LimitAddressSpace() {
    // AddressSanitizer reserves more address space than any limit worth setting.
    if (kAddressSanitizer) return;
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    if (pages == 0) _exit(1);
    const rlim_t bytes = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + kModelReadMemory;
    const rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(1);
}

// The importer picks its reader by the file's extension, which it is told as a hint.
std::string Extension(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash : path, '.');
    if (!dot || std::strlen(dot + 1) > 16) return std::string();
    return dot + 1;
}

int Read(const char* path) {
    ModelAnswerHeader header = {ModelVerdict::kUnread, -1, 0, 0};
    std::vector<unsigned char> bytes;
    if (const int why = ReadDataFile(path, DataKind::kModel, &bytes)) {
        header.verdict = ModelVerdict::kRefused;
        header.reason = why;
        return WriteAll(&header, sizeof header) ? 0 : 1;
    }
    if (bytes.empty()) return WriteAll(&header, sizeof header) ? 0 : 1;
    // Never freed: the process ends once the answer is sent.
    Assimp::Importer* importer = new Assimp::Importer;
    const aiScene* scene =
        importer->ReadFileFromMemory(bytes.data(), bytes.size(), kImportFlags, Extension(path).c_str());
    if (!scene) return WriteAll(&header, sizeof header) ? 0 : 1;
    header.reason = UndrawableReason(scene);
    if (header.reason >= 0) {
        header.verdict = ModelVerdict::kUndrawable;
        return WriteAll(&header, sizeof header) ? 0 : 1;
    }
    const aiMesh* mesh = scene->mMeshes[0];
    header = ModelAnswerHeader{ModelVerdict::kDrawable, -1, mesh->mNumVertices, mesh->mNumFaces};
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
    const bool sent = WriteAll(&header, sizeof header) &&
                      WriteAll(vertices, sizeof(MeshVertex) * mesh->mNumVertices) &&
                      WriteAll(indices, sizeof(unsigned short) * 3 * std::size_t(mesh->mNumFaces));
    return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The reading process ends with the game that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || getppid() == 1) return 1;
    LimitAddressSpace();
    try {
        _exit(Read(argv[1]));
    } catch (...) {
        // Whatever the importer throws, also out of memory: the file counts as unread.
        const ModelAnswerHeader unread = {ModelVerdict::kUnread, -1, 0, 0};
        _exit(WriteAll(&unread, sizeof unread) ? 0 : 1);
    }
}
