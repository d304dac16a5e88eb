// Reading a label file in-process: a file that says it is smaller than what
// it gives is read no further than its size, and a file that is not a plain
// one is never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <string>

#include "LabelCmds.h"
#include "storageif/StorageCodes.h"

using PSS::AddRandomLabelSet;

TEST(LabelFileReader, ReadsNoFurtherThanTheSizeAndWaitsOnNothing) {
    char dir[] = "/tmp/label-reader-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

    struct {
        const char* what;
        std::string path;
        int dal;
    } cases[] = {
        // Its size is 0 whatever it holds: it reads as empty.
        {"a size of 0 with bytes behind it", "/proc/self/status", PSS::DAL_FAILURE},
        {"a pipe", fifo, PSS::DAL_IO_ERROR},
        {"a folder", dir, PSS::DAL_IO_ERROR},
        {"nothing", std::string(dir) + "/none", PSS::DAL_NOT_FOUND},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        off_t size = -1;
        std::list<std::string> labels;
        unsigned status = 0;
        EXPECT_EQ(AddRandomLabelSet::grabLabels(k.path, size, labels, status), k.dal);
        EXPECT_EQ(status, StorageDbus::LABEL_FILE_READ);
        EXPECT_TRUE(labels.empty());
    }
    unlink(fifo.c_str());
    rmdir(dir);
}
