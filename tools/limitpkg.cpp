// limitpkg DIR [GROUPS [PER_GROUP [DEFINITION_BYTES]]]
// Builds a standard limit package and cable package into DIR (made when
// missing): the four databases and "specs.mf" and "cables.mf".
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SamplePackage.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s DIR [GROUPS [PER_GROUP [DEFINITION_BYTES]]]\n", argv[0]);
        return 2;
    }
    SamplePackage::Options o;
    unsigned* fields[] = {&o.groups, &o.perGroup, &o.definitionBytes};
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        unsigned long v = std::strtoul(argv[i], &end, 10);
        if (!end || *end || v > 100000) {
            std::fprintf(stderr, "%s: not a count: %s\n", argv[0], argv[i]);
            return 2;
        }
        *fields[i - 2] = unsigned(v);
    }
    ::mkdir(argv[1], 0755);
    std::string error;
    if (!SamplePackage::build(argv[1], o, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
