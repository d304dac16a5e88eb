#include "project/Bounds.h"

#include <dbus/dbus.h>

#include "model/SpecialChars.h"

namespace Project {
namespace Bounds {

bool fileNameFits(const std::string& name) {
    // Escaping never shrinks a name: a longer one cannot fit.
    if (name.empty() || name.size() > MAX_FILE_NAME_BYTES) return false;
    return Tarsel::rmSpChar(name, true).size() <= MAX_FILE_NAME_BYTES;
}

bool isBusText(const std::string& text) {
    return text.find('\0') == std::string::npos && dbus_validate_utf8(text.c_str(), nullptr);
}

}  // namespace Bounds
}  // namespace Project
