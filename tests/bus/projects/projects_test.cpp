// Projects, operators, test sets and cable ends over the real bus, checked
// against the files and databases the daemon leaves. One daemon serves the
// suite; the tests use names of their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>

#include "marshal/Marshal.h"
#include "project/Lists.h"
#include "projects_helpers.h"

using namespace ProjectsTest;
using TestSupport::Daemon;
using TestSupport::ScratchRoot;
using TestSupport::sharedBus;

namespace {

// Store, daemon and client are static and shared by the whole suite, while each test gets a
// Session of its own over that client. Projects one test leaves behind are still there for the
// next, so a test compares with a snapshot from its own start or looks up its own names.
class Projects : public ::testing::Test {
protected:
    // The order is needed: the daemon works in the folders of root, and the client is made only
    // once the daemon is ready to answer.
    static void SetUpTestSuite() {
        root = new ScratchRoot();
        daemon = new Daemon(sharedBus().address(), *root);
        ASSERT_TRUE(daemon->waitReady()) << daemon->log();
        client = new BusClient(sharedBus().address());
    }
    // Undoes the set-up in reverse: the client goes first, then the daemon must end with 0 on
    // SIGTERM, and root goes last because the daemon uses it until it has stopped.
    static void TearDownTestSuite() {
        delete client;
        EXPECT_EQ(daemon->stop(SIGTERM), 0) << daemon->log();
        delete daemon;
        delete root;
    }

    std::string projects(const std::string& rel = "") const {
        return root->userdata() + "projects/" + rel;
    }
    // The folder of a project the master lists.
    std::string folderOf(const std::string& name) const {
        // The "@" is part of the comparison, so "Beta" does not match "Beta2@5". For "Beta@3" five
        // characters are compared and substr(5) gives "3".
        for (const std::string& e : masterProjects(*root))
            if (e.compare(0, name.size() + 1, name + "@") == 0) return e.substr(name.size() + 1);
        // An empty string stands for a project the master does not list; tests rely on it to show
        // that a name is gone.
        return "";
    }
    // A wrong code is reported but does not end the test; the answer is handed back so that the
    // caller can check its core and signals.
    Answer addProject(const std::string& name) {
        Answer a = s.ask("AddProject", Args().s(name));
        EXPECT_EQ(a.code, OK) << name;
        return a;
    }

    static ScratchRoot* root;
    static Daemon* daemon;
    static BusClient* client;
    // Built with each test object, after SetUpTestSuite has set client, so the pointer can be
    // dereferenced here.
    Session s{*client};
};

ScratchRoot* Projects::root = nullptr;
Daemon* Projects::daemon = nullptr;
BusClient* Projects::client = nullptr;

// A response that hands a project is followed by one "ProjectChanged" with
// the same bytes, led by the core's project number and change count.
void expectProjectChanged(const Answer& a) {
    // A failed ASSERT leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The count must be checked first, as changed[0] is read below.
    ASSERT_EQ(a.changed.size(), 1u) << a.response.member;
    std::unique_ptr<Project::Core> core = a.core();
    ASSERT_TRUE(core);
    const Message& m = a.changed[0];
    EXPECT_EQ(m.path, PATH);
    EXPECT_EQ(m.iface, IFACE);
    EXPECT_EQ(m.signature, "uuay");
    EXPECT_EQ(m.u(0), core->getProjectNumber());
    EXPECT_EQ(m.u(1), core->getChangeCount());
    EXPECT_EQ(m.bytes(2), a.coreBytes());
}

}  // namespace

TEST_F(Projects, AProjectLivesFromAddToDelete) {
    Answer add = addProject("Alpha");
    ASSERT_NO_FATAL_FAILURE(expectProjectChanged(add));
    EXPECT_EQ(add.response.signature, "uuay");
    std::unique_ptr<Project::Core> core = add.core();
    EXPECT_EQ(core->getName(), "Alpha");
    const std::string alpha = folderOf("Alpha");
    ASSERT_FALSE(alpha.empty());
    // The folder is the project number in decimal, so the number in a signal is enough to find the
    // project on the card.
    EXPECT_EQ(std::to_string(core->getProjectNumber()), alpha);
    EXPECT_EQ(listDir(projects(alpha)), std::vector<std::string>{"project.sql"});

    Answer get = s.getProject("Alpha");
    EXPECT_EQ(get.code, OK);
    ASSERT_NO_FATAL_FAILURE(expectProjectChanged(get));
    EXPECT_EQ(get.core()->getName(), "Alpha");

    Answer list = s.ask("GetProjectList", Args());
    EXPECT_EQ(list.code, OK);
    // A listing hands out no single project, so no "ProjectChanged" may follow it.
    EXPECT_TRUE(list.changed.empty());
    Project::ProjectSummaryList summaries;
    // The payload comes after the two leading numbers of the response, hence index 2.
    std::vector<uint8_t> bytes = list.response.bytes(2);
    Marshal::ByteStreamReader reader(bytes.data(), unsigned(bytes.size()));
    ASSERT_EQ(summaries.deserialize(reader), Marshal::STREAM_OK);
    std::vector<std::string> listed;
    for (const Project::ProjectRow& r : summaries.items()) listed.push_back(r.name + "@" + r.folder);
    // The vectors are compared element by element, so the daemon must list the projects in the
    // same order as the master, not just the same ones.
    EXPECT_EQ(listed, masterProjects(*root));

    // The clone takes the setup, a folder of its own and the new name.
    EXPECT_EQ(s.ask("SetOperator", Args().s("Alpha").s("Zed")).code, OK);
    EXPECT_EQ(s.ask("SetEndNames", Args().s("Alpha").s("Panel").s("Desk")).code, OK);
    Answer clone = s.ask("CloneProject", Args().s("Alpha").s("Beta"));
    EXPECT_EQ(clone.code, OK);
    ASSERT_NO_FATAL_FAILURE(expectProjectChanged(clone));
    core = clone.core();
    EXPECT_EQ(core->getName(), "Beta");
    EXPECT_EQ(core->getOperator(), "Zed");
    EXPECT_EQ(core->getEnd1Name(), "Panel");
    EXPECT_EQ(core->getEnd2Name(), "Desk");
    const std::string beta = folderOf("Beta");
    ASSERT_FALSE(beta.empty());
    EXPECT_NE(beta, alpha);
    EXPECT_EQ(listDir(projects(beta)), std::vector<std::string>{"project.sql"});

    // A new name keeps the folder.
    Answer rename = s.ask("SetProjectName", Args().s("Beta").s("Gamma"));
    EXPECT_EQ(rename.code, OK);
    ASSERT_NO_FATAL_FAILURE(expectProjectChanged(rename));
    EXPECT_EQ(rename.core()->getName(), "Gamma");
    EXPECT_EQ(folderOf("Gamma"), beta);
    EXPECT_EQ(folderOf("Beta"), "");
    EXPECT_EQ(s.getProject("Gamma").core()->getName(), "Gamma");
    Answer gone = s.getProject("Beta");
    EXPECT_EQ(gone.code, NOT_FOUND);
    // A project that is not found still gets a response, but with no core bytes in it and no
    // signal after it.
    EXPECT_TRUE(gone.coreBytes().empty());
    EXPECT_TRUE(gone.changed.empty());

    Answer del = s.ask("DeleteProject", Args().s("Gamma"));
    EXPECT_EQ(del.code, OK);
    EXPECT_EQ(del.response.signature, "uu");
    EXPECT_TRUE(del.changed.empty());
    EXPECT_EQ(folderOf("Gamma"), "");
    // The master can no longer give the folder, so the path is built from beta, which was read
    // before the rename and still holds.
    EXPECT_FALSE(TestSupport::exists(projects(beta)));
    // A finished deletion leaves no journal file, so the next start has nothing to replay.
    EXPECT_TRUE(listDir(root->userdata() + "journal").empty());
}

TEST_F(Projects, RefusedRequestsChangeNothing) {
    addProject("Keep1");
    addProject("Keep2");
    const std::vector<uint8_t> keep1Before = s.getProject("Keep1").coreBytes();
    const std::vector<std::string> treeBefore = listTree(root->userdata());
    const std::vector<std::string> masterBefore = masterProjects(*root);

    // Serialised like the other sets, so the refusal is about the kind it holds and not about
    // unreadable bytes such as {1, 2, 3}.
    Project::TestSet unknownKind(3);
    unknownKind.setModuleID(0x301);
    // Each row holds a request's arguments without the identifier, and the code expected in its
    // response. The same name can give different codes: adding or cloning to "DEFAULT" is
    // BAD_ARGS, but renaming "Keep1" to it is EXISTS, and renaming "DEFAULT" itself is BAD_ARGS
    // again.
    const struct {
        const char* member;
        Args args;
        uint32_t code;
    } cases[] = {
        {"AddProject", Args().s("DEFAULT"), BAD_ARGS},
        {"AddProject", Args().s(""), BAD_ARGS},
        {"AddProject", Args().s("Keep1"), EXISTS},
        {"CloneProject", Args().s("Keep1").s("Keep1"), BAD_ARGS},
        {"CloneProject", Args().s("Keep1").s("DEFAULT"), BAD_ARGS},
        {"CloneProject", Args().s("").s("New"), BAD_ARGS},
        {"CloneProject", Args().s("Keep1").s(""), BAD_ARGS},
        {"CloneProject", Args().s("Nobody").s("New"), NOT_FOUND},
        {"CloneProject", Args().s("Keep1").s("Keep2"), EXISTS},
        {"SetProjectName", Args().s("DEFAULT").s("New"), BAD_ARGS},
        {"SetProjectName", Args().s("Keep1").s("DEFAULT"), EXISTS},
        {"SetProjectName", Args().s("").s("New"), BAD_ARGS},
        {"SetProjectName", Args().s("Keep1").s(""), BAD_ARGS},
        {"SetProjectName", Args().s("Keep1").s("Keep2"), EXISTS},
        {"SetProjectName", Args().s("Nobody").s("New"), NOT_FOUND},
        {"DeleteProject", Args().s("DEFAULT"), BAD_ARGS},
        {"DeleteProject", Args().s(""), BAD_ARGS},
        {"DeleteProject", Args().s("Nobody"), NOT_FOUND},
        {"AddOperator", Args().s(""), BAD_ARGS},
        {"SetOperator", Args().s("").s("Ann"), BAD_ARGS},
        {"SetOperator", Args().s("Nobody").s("Ann"), NOT_FOUND},
        {"SetEndNames", Args().s("").s("a").s("b"), BAD_ARGS},
        {"SetActiveEnd", Args().s("Keep1").u(0), BAD_ARGS},
        {"SetActiveEnd", Args().s("Keep1").u(3), BAD_ARGS},
        {"SetActiveEnd", Args().s("").u(1), BAD_ARGS},
        {"SetActiveTestSet", Args().s("Keep1").i(-1), BAD_ARGS},
        {"SetActiveTestSet", Args().s("Keep1").i(77), NOT_FOUND},
        {"DeleteTestSet", Args().s("Keep1").i(-1), BAD_ARGS},
        {"DeleteTestSet", Args().s("Keep1").i(77), NOT_FOUND},
        {"AddTestSet", Args().s("Keep1").ay({1, 2, 3}), BAD_ARGS},
        {"AddTestSet", Args().s("Keep1").ay(unknownKind.toBytes()), BAD_ARGS},
        {"AddTestSet", Args().s("Keep1").ay(otdrSet(0x101, 0)), BAD_ARGS},      // no wavelength
        {"AddTestSet", Args().s("Keep1").ay(otdrSet(0x201, 1)), BAD_ARGS},      // copper module
        {"AddTestSet", Args().s("Keep1").ay(copperSet(0x200)), BAD_ARGS},       // module 0
        {"AddTestSet", Args().s("Keep1").ay(lossLengthSet(0x101)), BAD_ARGS},   // OTDR module
        {"AddTestSet", Args().s("").ay(copperSet(0x201)), BAD_ARGS},
        {"AddTestSet", Args().s("Nobody").ay(copperSet(0x201)), NOT_FOUND},
        {"ModifyTestSet", Args().s("Keep1").ay(copperSet(0x201)), BAD_ARGS},  // ID -1
        {"ModifyTestSet", Args().s("Keep1").ay({9, 9}), BAD_ARGS},
        {"ModifyTestSet", Args().s("Keep1").ay(copperSet(0x201, "", 77)), NOT_FOUND},
        {"GetProject", Args(), BAD_ARGS},  // the empty name, below
    };
    // The loop must take rows by reference: &c - cases is the row's index only while c lies in the
    // array. Counting starts at 0, so adding "Keep1" a second time is row 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + std::to_string(&c - cases));
        // ask puts the identifier first, but GetProject wants it last, so that row goes through
        // getProject and its args are not used.
        Answer a = std::string(c.member) == "GetProject" ? s.getProject("") : s.ask(c.member, c.args);
        // The signature is right, so the request is accepted and the refusal comes in the
        // response's code. A wrong signature is turned down at acceptance instead, with 1.
        EXPECT_EQ(a.accepted, 0);
        EXPECT_EQ(a.code, c.code);
        EXPECT_TRUE(a.changed.empty());
        // Responses differ in shape: DeleteProject answers with two numbers only, while others end
        // in a byte array, which must be empty after a refusal.
        if (a.response.args.size() > 2 && a.response.args.back().type == 'a') {
            EXPECT_TRUE(a.coreBytes().empty());
        }
        // The response of AddTestSet has the new set's ID between the code and the core; -1 says
        // that none was given.
        if (std::string(c.member) == "AddTestSet") {
            EXPECT_EQ(a.response.i(2), -1);
        }
    }
    EXPECT_EQ(listTree(root->userdata()), treeBefore);
    EXPECT_EQ(masterProjects(*root), masterBefore);
    // Equal trees show only that no path came or went. The core's bytes cover the contents as
    // well, change count included.
    EXPECT_EQ(s.getProject("Keep1").coreBytes(), keep1Before);
}

TEST_F(Projects, WrongSignaturesAreBadRequests) {
    // acceptOnly sends the arguments as they stand, so rows that carry an identifier name it
    // themselves. Sharing one lets a single lookup below cover those rows.
    const uint32_t id = Session::nextID();
    // Rows leave out arguments, swap types or change the order: SetActiveEnd gets a signed number
    // for an unsigned one, and GetProject gets its identifier before the name. In the last row the
    // arguments fit AddProject and only the member's spelling is wrong.
    const struct {
        const char* member;
        Args args;
    } cases[] = {
        {"AddProject", Args()},
        {"AddProject", Args().u(id)},
        {"AddProject", Args().s("x")},
        {"AddProject", Args().u(id).u(1)},
        {"CloneProject", Args().u(id).s("x")},
        {"GetProject", Args().u(id).s("x")},
        {"GetProject", Args().s("x")},
        {"GetProjectList", Args().s("x")},
        {"DeleteProject", Args().u(id).b(true)},
        {"AddTestSet", Args().u(id).s("x").ay({})},
        {"AddTestSet", Args().u(id).s("x").s("y")},
        {"ModifyTestSet", Args().u(id).s("x").as({"y"})},
        {"DeleteTestSet", Args().u(id).s("x").u(1)},
        {"SetActiveTestSet", Args().u(id).s("x")},
        {"SetActiveEnd", Args().u(id).s("x").i(1)},
        {"SetEndNames", Args().u(id).s("x").s("y")},
        {"SetOperator", Args().u(id).s("x")},
        {"addProject", Args().u(id).s("x")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.acceptOnly(c.member, c.args), 1) << c.member << " " << (&c - cases);
    // An empty lookup would prove little while a signal could still be on its way, so the barrier
    // comes first. It uses an identifier of its own, which keeps it out of the lookup for id.
    ASSERT_TRUE(client->barrier(Session::nextID()));
    EXPECT_TRUE(client->signalsFor(id).empty());
    // "x" is the name used in the rows, so a request carried out in spite of its signature would
    // show up here.
    EXPECT_EQ(folderOf("x"), "");
}

// A project's name lives in the master; its folder is a number. No name
// reaches a path.
TEST_F(Projects, NamesAreNamesNotPaths) {
    const std::vector<std::string> treeBefore = listTree(root->userdata());
    // Parent and current folder, separators, an absolute path, a backslash and a percent-encoded
    // slash. Taken as a path under projects/, "../evil" would end up as "evil" in the user data
    // folder, which is looked for below.
    const std::string names[] = {"../evil", "a/b", "..", ".", "/abs", "x\\y", "%2F"};
    for (const std::string& n : names) {
        Answer a = addProject(n);
        ASSERT_TRUE(a.core()) << n;
        EXPECT_EQ(a.core()->getName(), n);
        std::string folder = folderOf(n);
        EXPECT_EQ(folder, std::to_string(a.core()->getProjectNumber())) << n;
        EXPECT_EQ(s.getProject(n).core()->getName(), n);
    }
    // Outside the projects' numbered folders nothing is new.
    std::vector<std::string> outside;
    // Passes over what the new projects may add: "projects/12" has one slash and
    // "projects/12/project.sql" two. Anything outside projects/, or deeper such as
    // "projects/12/a/b" with three, is kept for the comparison.
    for (const std::string& p : listTree(root->userdata()))
        if (p.compare(0, 9, "projects/") != 0 || std::count(p.begin(), p.end(), '/') > 2)
            outside.push_back(p);
    // The snapshot goes through the same filter, or the project files of earlier tests would make
    // the two lists differ.
    std::vector<std::string> outsideBefore;
    for (const std::string& p : treeBefore)
        if (p.compare(0, 9, "projects/") != 0 || std::count(p.begin(), p.end(), '/') > 2)
            outsideBefore.push_back(p);
    EXPECT_EQ(outside, outsideBefore);
    EXPECT_FALSE(TestSupport::exists(root->userdata() + "evil"));
    for (const std::string& n : names) EXPECT_EQ(s.ask("DeleteProject", Args().s(n)).code, OK) << n;
    // With the projects deleted no filter is needed: the whole tree, journal folder included, must
    // match the snapshot.
    EXPECT_EQ(listTree(root->userdata()), treeBefore);
}

TEST_F(Projects, OperatorsAreKeptInTheMasterAndSetInTheProject) {
    addProject("Crew");
    EXPECT_EQ(s.ask("AddOperator", Args().s("Ann")).code, OK);
    EXPECT_EQ(s.ask("AddOperator", Args().s("Bob")).code, OK);
    EXPECT_EQ(s.ask("AddOperator", Args().s("Ann")).code, EXISTS);
    Answer list = s.ask("GetOperatorList", Args());
    EXPECT_EQ(list.code, OK);
    EXPECT_EQ(list.response.signature, "uuas");
    // No other test here adds an operator with success, so the full list can be compared. Names
    // given to a project by SetOperator, such as "Zed", must not turn up in it.
    EXPECT_EQ(list.response.strings(2), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(masterOperators(*root), (std::vector<std::string>{"Ann", "Bob"}));

    EXPECT_EQ(s.ask("DeleteOperator", Args().s("Ann")).code, OK);
    // The empty name is simply one that is not listed here, whereas AddOperator refuses it with
    // BAD_ARGS.
    EXPECT_EQ(s.ask("DeleteOperator", Args().s("")).code, NOT_FOUND);
    EXPECT_EQ(masterOperators(*root), std::vector<std::string>{"Bob"});

    // Any name goes: the list is not consulted.
    Answer set = s.ask("SetOperator", Args().s("Crew").s("Nobody listed"));
    EXPECT_EQ(set.code, OK);
    ASSERT_NO_FATAL_FAILURE(expectProjectChanged(set));
    EXPECT_EQ(set.core()->getOperator(), "Nobody listed");
    // Asked for again, so that the name is shown to be kept by the project and not just echoed in
    // the response.
    EXPECT_EQ(s.getProject("Crew").core()->getOperator(), "Nobody listed");
    // An empty operator is allowed and clears the one set before.
    EXPECT_EQ(s.ask("SetOperator", Args().s("Crew").s("")).code, OK);
    EXPECT_EQ(s.getProject("Crew").core()->getOperator(), "");
}

TEST_F(Projects, TestSetsAndCableEndsAreStoredInTheProject) {
    addProject("Sets");
    // The sets are sent with ID -1 and the daemon picks the real ones, so they are kept here for
    // the later steps.
    int ids[3];
    // One set of each kind, each with a module that fits it; an OTDR set with module 0x201 is
    // among the refused requests above.
    const std::vector<uint8_t> sets[3] = {otdrSet(0x101, 0x3, "O"), copperSet(0x201, "C"),
                                          lossLengthSet(0x401)};
    for (int k = 0; k < 3; ++k) {
        Answer a = s.ask("AddTestSet", Args().s("Sets").ay(sets[k]));
        EXPECT_EQ(a.code, OK) << k;
        EXPECT_EQ(a.response.signature, "uuiay");
        ASSERT_NO_FATAL_FAILURE(expectProjectChanged(a));
        ids[k] = a.response.i(2);
        EXPECT_GT(ids[k], 0);
        ASSERT_NE(a.core()->getTestSetList().find(ids[k]), nullptr);
    }

    // The set to change is found by the ID inside its bytes. Module 0x201 becomes 0x202 and "C"
    // becomes "C2", while the ID must stay the same.
    Answer mod = s.ask("ModifyTestSet", Args().s("Sets").ay(copperSet(0x202, "C2", ids[1])));
    EXPECT_EQ(mod.code, OK);
    ASSERT_NO_FATAL_FAILURE(expectProjectChanged(mod));
    // The braced list sends all four requests, in the order written, before the first check runs.
    // The set deleted is not the one just made active, so the active set must survive the
    // deletion.
    for (const auto& step : {s.ask("SetActiveTestSet", Args().s("Sets").i(ids[1])),
                             s.ask("DeleteTestSet", Args().s("Sets").i(ids[0])),
                             s.ask("SetActiveEnd", Args().s("Sets").u(2)),
                             s.ask("SetEndNames", Args().s("Sets").s("North").s("South"))}) {
        EXPECT_EQ(step.code, OK) << step.response.member;
        ASSERT_NO_FATAL_FAILURE(expectProjectChanged(step));
    }

    // What the project holds once opened again.
    std::unique_ptr<Project::Core> core = s.getProject("Sets").core();
    ASSERT_TRUE(core);
    // This reference points into core, which therefore has to outlive the checks below.
    const Project::TestSetList& list = core->getTestSetList();
    // Three sets were added and one deleted; the modified set must not count as a new one.
    EXPECT_EQ(list.getCount(), 2u);
    EXPECT_EQ(list.find(ids[0]), nullptr);
    ASSERT_NE(list.find(ids[1]), nullptr);
    EXPECT_EQ(list.find(ids[1])->getName(), "C2");
    EXPECT_EQ(list.find(ids[1])->getModuleID(), 0x202u);
    ASSERT_NE(list.find(ids[2]), nullptr);
    EXPECT_EQ(list.find(ids[2])->getType(), Project::TestSet::TYPE_LOSS_LENGTH);
    EXPECT_EQ(core->getActiveTestSet(), ids[1]);
    EXPECT_EQ(core->getActiveEnd(), 2);
    EXPECT_EQ(core->getEnd1Name(), "North");
    EXPECT_EQ(core->getEnd2Name(), "South");

    // End names are not checked.
    EXPECT_EQ(s.ask("SetEndNames", Args().s("Sets").s("").s("")).code, OK);
    // The empty name replaces "North"; it does not mean that the old name is to be left alone.
    EXPECT_EQ(s.getProject("Sets").core()->getEnd1Name(), "");
}
