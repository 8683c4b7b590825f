// FontRegistry.h -- font files registered for the process, and finding a face by family name.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <vector>

namespace platform {

// The process's FreeType library, started on first use; null when FreeType cannot start.
FT_Library FreeTypeLibrary();

// The file and face index that best serve a family: a face of a registered file with that
// family name (any case) first, else fontconfig's best match. A family fontconfig does not
// know is matched as a monospace face. False when no face can be found at all.
bool FindFontFace(const std::string& family, bool bold, bool italic, std::string* path, int* faceIndex);

// A font file's bytes, shared by the faces made from them: they must outlive each face.
using FontBytes = std::shared_ptr<const std::vector<unsigned char>>;

// The face of a file found by FindFontFace, made from the file's bytes in memory (those read at
// its registration, else the file read now as DataFile.h reads it) and the bytes it needs kept.
// False, the file named once on stderr, when the file cannot be used.
bool OpenFontFace(const std::string& path, int faceIndex, FT_Face* face, FontBytes* bytes);

}  // namespace platform
