// FontRegistry.cpp -- the process's registered font files and the face lookup by family name.
#include "FontRegistry.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <vector>

#include "DataFile.h"
#include "Paths.h"
#include "Win32.h"

#if defined(__SANITIZE_ADDRESS__)
#define GAME_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GAME_LEAK_CHECKED 1
#endif
#endif
#ifdef GAME_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

namespace {

struct RegisteredFace {
    std::string path;
    FontBytes bytes;
    std::string family;
    int index;
    bool bold;
    bool italic;
};

std::vector<RegisteredFace>& Registry() {
    static std::vector<RegisteredFace> faces;
    return faces;
}

bool SameFamily(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        const unsigned char lx = (x >= 'A' && x <= 'Z') ? x + 32 : x, ly = (y >= 'A' && y <= 'Z') ? y + 32 : y;
        if (lx != ly) return false;
    }
    return true;
}

// fontconfig keeps its configuration and the faces of every file added to it for the life of the
// process, and holds parts of them through offsets, which the leak checker cannot follow.
#ifdef GAME_LEAK_CHECKED
#define HELD_FOR_THE_PROCESS __lsan::ScopedDisabler heldForTheProcess
#else
#define HELD_FOR_THE_PROCESS
#endif

// fontconfig starts at the first lookup the registered files cannot serve, and learns then of
// the files registered before.
bool gFontconfigStarted = false;

bool FontconfigReady() {
    static const bool ready = [] {
        HELD_FOR_THE_PROCESS;
        gFontconfigStarted = true;
        if (FcInit() != FcTrue) return false;
        const std::string* added = nullptr;
        for (const RegisteredFace& face : Registry()) {
            if (added && *added == face.path) continue;
            FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(face.path.c_str()));
            added = &face.path;
        }
        return true;
    }();
    return ready;
}

// True when some installed or added font has exactly this family.
bool FontconfigKnowsFamily(const std::string& family) {
    if (family.empty()) return false;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool known = fonts && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return known;
}

bool FontconfigMatch(const std::string& family, bool bold, bool italic, std::string* path, int* faceIndex) {
    if (!FontconfigReady()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!FontconfigKnowsFamily(family)) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("monospace"));
        FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    }
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    int index = 0;
    bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (found) {
        *path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        *faceIndex = index;
    }
    FcPatternDestroy(match);
    return found;
}

// The whole font file at path, or null with the file named.
FontBytes ReadFontFile(const std::string& path) {
    auto bytes = std::make_shared<std::vector<unsigned char>>();
    if (const int why = ReadDataFile(path, DataKind::kFont, bytes.get())) {
        ReportDataFile(path, "open", DataFileRefusal(why));
        return nullptr;
    }
    return bytes;
}

FT_Error NewFace(FT_Library library, const FontBytes& bytes, FT_Long index, FT_Face* face) {
    return FT_New_Memory_Face(library, bytes->data(), FT_Long(bytes->size()), index, face);
}

}  // namespace

FT_Library FreeTypeLibrary() {
    static FT_Library library = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    return library;
}

bool FindFontFace(const std::string& family, bool bold, bool italic, std::string* path, int* faceIndex) {
    const RegisteredFace* best = nullptr;
    int bestScore = -1;
    for (const RegisteredFace& face : Registry()) {
        if (!SameFamily(face.family, family)) continue;
        const int score = (face.bold == bold ? 2 : 0) + (face.italic == italic ? 1 : 0);
        if (score > bestScore) {
            best = &face;
            bestScore = score;
        }
    }
    if (best) {
        *path = best->path;
        *faceIndex = best->index;
        return true;
    }
    return FontconfigMatch(family, bold, italic, path, faceIndex);
}

bool OpenFontFace(const std::string& path, int faceIndex, FT_Face* face, FontBytes* bytes) {
    *face = nullptr;
    bytes->reset();
    FT_Library library = FreeTypeLibrary();
    if (!library) return false;
    for (const RegisteredFace& registered : Registry()) {
        if (registered.path == path) *bytes = registered.bytes;
    }
    if (!*bytes) *bytes = ReadFontFile(path);
    if (!*bytes) return false;
    if (NewFace(library, *bytes, faceIndex, face) == 0) return true;
    ReportDataFile(path, "decode", "not a font file FreeType reads");
    bytes->reset();
    return false;
}

}  // namespace platform

// Every face of the file becomes available by its family name, to the font lookup and to
// fontconfig (which is handed the file only once it was read and checked). A file registered
// again adds nothing and reports its faces again.
int AddFontResourceW(LPCWSTR fileName) {
    using namespace platform;
    if (!fileName) return 0;
    // Kept as an absolute path, so the face opens whatever the working directory is later; read
    // and named by the path given.
    const std::string given = NativePath(fileName);
    std::string path = given;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    int count = 0;
    for (const RegisteredFace& face : Registry()) {
        if (face.path == path) ++count;
    }
    if (count > 0) return count;

    FT_Library library = FreeTypeLibrary();
    if (!library) return 0;
    const FontBytes bytes = ReadFontFile(given);
    if (!bytes) return 0;
    FT_Face probe = nullptr;
    if (NewFace(library, bytes, -1, &probe) != 0) {
        ReportDataFile(given, "decode", "not a font file FreeType reads");
        return 0;
    }
    const FT_Long faces = probe->num_faces;
    FT_Done_Face(probe);
    for (FT_Long i = 0; i < faces; ++i) {
        FT_Face face = nullptr;
        if (NewFace(library, bytes, i, &face) != 0) continue;
        if (face->family_name && (face->face_flags & FT_FACE_FLAG_SCALABLE)) {
            Registry().push_back(RegisteredFace{path, bytes, face->family_name, int(i),
                                                (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                                                (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0});
            ++count;
        }
        FT_Done_Face(face);
    }
    if (count > 0 && gFontconfigStarted && FontconfigReady()) {
        HELD_FOR_THE_PROCESS;
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()));
    }
    return count;
}
