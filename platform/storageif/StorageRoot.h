#pragma once
// The storage root, put in front of every fixed absolute path of the service
// ("/microsd_userdata/", "/tmp/...", "/etc/mtab", ...); the service's layout
// unit forms each of those paths through rooted(). The root is empty on the
// instrument; host runs and tests set a scratch folder.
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
