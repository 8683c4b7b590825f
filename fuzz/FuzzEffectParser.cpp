// FuzzEffectParser.cpp -- random effect sources through the technique/pass block reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "EffectParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::string source = original;
    std::vector<platform::EffectTechniqueDesc> techniques;
    std::string error;
    const bool ok = platform::ParseEffectTechniques(&source, &techniques, &error);

    if (ok) {
        // What is left must be the same text with the blocks blanked: same length, every
        // line break where it was, and nothing but spaces where characters went.
        if (source.size() != original.size()) std::abort();
        for (std::size_t i = 0; i < source.size(); ++i) {
            const bool lineBreak = original[i] == '\n' || original[i] == '\r';
            if (lineBreak != (source[i] == '\n' || source[i] == '\r')) std::abort();
            if (source[i] != original[i] && source[i] != ' ') std::abort();
        }
        for (const auto& technique : techniques) {
            if (technique.name.empty()) std::abort();
        }
    } else if (error.empty()) {
        std::abort();  // a failure always says why
    }
    return 0;
}
