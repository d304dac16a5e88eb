// Opens arbitrary bytes as a project setup from a drive, as the import and
// the setup listing do, and merges what opens into a fresh project: nothing
// crashes, and every answer is a code of the store.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "project/Boss.h"
#include "project/Bounds.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

const std::string& scratch() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/setup-fuzz-XXXXXX";
        check(mkdtemp(tmpl) != nullptr);
        return std::string(tmpl);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = scratch();
    const std::string file = dir + "/setup.sql";
    for (const char* f : {"/setup.sql", "/setup.sql-journal", "/target/project.sql",
                          "/target/project.sql-journal"})
        unlink((dir + f).c_str());
    FILE* out = fopen(file.c_str(), "wb");
    check(out != nullptr);
    if (size) check(fwrite(data, 1, size, out) == size);
    fclose(out);

    Project::Boss setup;
    int rc = setup.open(dir, "setup.sql");
    check(rc >= 0 && rc <= 20);
    if (rc != 0) return 0;
    check(setup.core() != nullptr);
    (void)setup.getName();
    (void)setup.core()->getTestSetList().getCount();
    (void)setup.core()->getLabelSetList().getCount();

    Project::Boss target;
    check(target.create(dir + "/target", true, 0755) == 0);
    check(target.openProject(dir + "/target") == 0);
    target.setName("target");
    rc = target.merge(setup);
    check(rc >= 0 && rc <= 20);
    if (rc == 0) {
        check(target.storeCore() == 0);
        check(Project::Bounds::nameFits(target.core()->getSite()));
    }
    return 0;
}
