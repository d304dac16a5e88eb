// The exported import of a plain folder of result files into an open project.
#include <sys/stat.h>

#include "../../bus/drive/DriveKit.h"
#include "CmdShared.h"
#include "ResultCmdShared.h"
#include "project/Boss.h"
#include "results_helpers.h"

namespace {

class ImportHelper : public ResultsTest::Scratch {};

TEST_F(ImportHelper, CopiesNewResultsAndSkipsThoseThereAlready) {
    const std::string folder = root.at("plain");
    DriveKit::mkdirs(folder);
    DriveKit::writeResult(folder + "/A.tst", "A", DriveKit::T1);
    DriveKit::writeResult(folder + "/B.tst", "B", DriveKit::T1);

    Project::Boss boss;
    ASSERT_EQ(PSS::CmdShared::openProject(boss, "DEFAULT"), 0);
    // Only B gets a row before the import, so B.tst counts as already there and A.tst as new.
    Project::ResultRow b = ResultsKit::seedRow("B");
    ASSERT_EQ(boss.addResultRow(b, false, master()), 0);

    std::list<Project::ResultRow> skipped;
    // An empty folder path is answered with code 6, even with errors ignored.
    EXPECT_EQ(PSS::ResultCmdShared::importResults("", boss, true, skipped), 6);
    Project::Boss& again = boss;
    EXPECT_EQ(PSS::ResultCmdShared::importResults(folder, again, true, skipped), 0);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped.front().getName(), "B");
    Project::ResultRow a;
    ASSERT_EQ(again.getResultRow("A", a), 0);
    // The stored file takes a versioned name, not its source name: A with no earlier version
    // becomes A_0.tst.
    EXPECT_EQ(a.getFileName(), "A_0.tst");
    struct stat st;
    EXPECT_EQ(stat((again.getProjectDir() + "/A_0.tst").c_str(), &st), 0);
    int n = 0;
    ASSERT_EQ(again.getNumResults(n), 0);
    EXPECT_EQ(n, 2);

    // A file that does not read ends the walk unless errors are ignored.
    DriveKit::writeText(folder + "/junk.tst", "not a result");
    skipped.clear();
    // Where the walk meets junk.tst is not fixed here, so only the return code is checked, not the
    // skipped list.
    EXPECT_NE(PSS::ResultCmdShared::importResults(folder, again, false, skipped), 0);
    skipped.clear();
    EXPECT_EQ(PSS::ResultCmdShared::importResults(folder, again, true, skipped), 0);
    // A came in with the first import, so now both A and B are skipped; the unreadable file is
    // passed over without being listed.
    EXPECT_EQ(skipped.size(), 2u);
}

}  // namespace
