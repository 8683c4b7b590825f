// FontRegistry.h -- font files registered for the process, and finding a face by family name.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace platform {

// The process's FreeType library, started on first use; null when FreeType cannot start.
FT_Library FreeTypeLibrary();

// The file and face index that best serve a family: a face of a registered file with that
// family name (any case) first, else fontconfig's best match. A family fontconfig does not
// know is matched as a monospace face. False when no face can be found at all.
bool FindFontFace(const std::string& family, bool bold, bool italic, std::string* path, int* faceIndex);

}  // namespace platform
