/*
 * Reports whether stat succeeds on a path; a directory counts too.
 */
#include "project/Sql.h"

#include <sys/stat.h>

namespace Project {
namespace sql {

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace sql
}  // namespace Project
