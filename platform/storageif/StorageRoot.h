#pragma once
// Every fixed absolute path of the service ("/microsd_userdata/", "/tmp/...",
// "/etc/mtab", ...) is formed here, with the storage root in front. The root
// is empty on the instrument; host runs and tests set a scratch folder.
#include <string>

namespace PSS {

// Set once at start-up, before any thread of the service runs. A trailing
// "/" is dropped.
void setStorageRoot(const std::string& root);
const std::string& storageRoot();
// root + absPath; absPath begins with "/".
std::string rooted(const char* absPath);
std::string rooted(const std::string& absPath);

}  // namespace PSS
