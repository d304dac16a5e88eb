#pragma once
// Names that become file or folder names. rmSpChar escapes a name into one
// safe path component and spChar gives the name back exactly; docs/formats.md
// gives the escape.
#include <string>

namespace Tarsel {

// The escaped form of name: never empty, ".", ".." or hidden (a leading dot is
// escaped), holds no "/", "\\", "%" of its own, NUL, control character or byte
// that is not part of valid UTF-8. With fatSafe true (what every stored name
// uses) it is also a valid name on FAT drives and Windows: no " * : < > ?
// | , no leading space, no trailing dot or space, no device name (CON, NUL,
// COM1, ...) as its stem. Plain names ("Cable 1") stay as they are.
std::string rmSpChar(std::string name, bool fatSafe = true);

// The name that rmSpChar made s from. A "%" that does not start an escape is
// kept as it stands, so any string has a result.
std::string spChar(const std::string& s);

// True when s is exactly what rmSpChar(name, fatSafe) gives for some name.
bool isValidSpChar(const std::string& s, bool fatSafe = true);

}  // namespace Tarsel
