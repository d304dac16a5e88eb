#include "project/Bounds.h"

#include "model/SpecialChars.h"

namespace Project {
namespace Bounds {

bool fileNameFits(const std::string& name) {
    // Escaping never shrinks a name: a longer one cannot fit.
    if (name.empty() || name.size() > MAX_FILE_NAME_BYTES) return false;
    return Tarsel::rmSpChar(name, true).size() <= MAX_FILE_NAME_BYTES;
}

}  // namespace Bounds
}  // namespace Project
