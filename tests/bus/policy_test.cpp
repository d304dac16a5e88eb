// The shipped system-bus policy: root may own and call the service, its
// group may only call it, other users may not call it. Runs a system-type
// dbus-daemon of its own, so it needs root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "BusClient.h"
#include "TestSupport.h"

using namespace TestSupport;

namespace {

// Used as user id and, in sendAs, as primary group id too, so the caller has neither root's rights
// nor the service's group.
const uid_t NOBODY = 65534;

const char* const SHIPPED = TEST_SOURCE_DIR "/../daemon/com.quorvalis.tarsel.storagemanager.conf";

// The shipped policy with its group named otherwise, in dir.
std::string policyForGroup(const TempDir& dir, const std::string& group) {
    // The group named in the shipped policy need not exist on the test machine, so its first
    // mention is swapped for one that does. The result is "" when no such mention is found, also
    // when the file cannot be read; the caller has to check for that.
    std::ifstream in(SHIPPED);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    const std::string from = "group=\"storage\"";
    const size_t at = s.find(from);
    if (at == std::string::npos) return "";
    s.replace(at, from.size(), "group=\"" + group + "\"");
    const std::string path = dir.at("policy.conf");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // bus reads it.
    std::ofstream(path) << s;
    return path;
}

// The rules of a system bus plus the service's policy (policy), in dir.
std::string writeSystemConf(const TempDir& dir, const std::string& policy = SHIPPED) {
    const std::string path = dir.at("system.conf");
    std::ofstream conf(path);
    // The base rules deny owning names and sending method calls, except calls to the bus itself.
    // Whatever gets through to the service is therefore allowed by the included policy, not by
    // this frame.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:tmpdir=/tmp</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <deny own=\"*\"/>\n"
            "    <deny send_type=\"method_call\"/>\n"
            "    <allow send_type=\"signal\"/>\n"
            "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
            "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
            "    <allow receive_type=\"method_call\"/>\n"
            "    <allow receive_type=\"method_return\"/>\n"
            "    <allow receive_type=\"error\"/>\n"
            "    <allow receive_type=\"signal\"/>\n"
            "    <allow send_destination=\"org.freedesktop.DBus\"\n"
            "           send_interface=\"org.freedesktop.DBus\"/>\n"
            "  </policy>\n"
            "  <include>"
         << policy << "</include>\n"
            "</busconfig>\n";
    return path;
}

// dbus-send as another user (in group, when not -1); its exit status.
int sendAs(uid_t uid, const std::string& address, const std::vector<std::string>& call,
           gid_t group = gid_t(-1)) {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address, "--print-reply"};
    argv.insert(argv.end(), call.begin(), call.end());
    std::vector<char*> args;
    // execv wants a null-terminated array of mutable pointers. They point into the strings of
    // argv, which must not change from here on.
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // With no group given, the list is emptied, so that the child does not keep root's
        // supplementary groups.
        const int groups = group == gid_t(-1) ? 0 : 1;
        // The order matters: setgroups and setgid need root's rights, which setuid gives up, so it
        // comes last.
        if (setgroups(groups, &group) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(126);
        execv("/usr/bin/dbus-send", args.data());
        // _exit ends the child without running the exit handlers or flushing the stream buffers it
        // copied from the test program.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The same call is sent as root, as another user and as a group member, so a different outcome
// comes from the caller and not from the message.
const std::vector<std::string> kAbort = {
    "--dest=com.quorvalis.tarsel.storagemanager", "/EventManager",
    "com.quorvalis.tarsel.storage.eventhandler.AbortRequest", "uint32:1", "uint32:2"};
// Asked without queueing: where the policy lets the caller own the name,
// the bus answers that another owns it (no error).
const std::vector<std::string> kTakeName = {
    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName",
    "string:com.quorvalis.tarsel.storagemanager", "uint32:4"};
// The base rules let any user ask this of the bus, which makes it a probe of whether a user can
// connect at all.
const std::vector<std::string> kListNames = {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus.ListNames"};

}  // namespace

TEST(Policy, OnlyTheTrustedMayCallTheService) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a system bus and switch users";
    TempDir confDir("pss-policy");
    PrivateBus bus(writeSystemConf(confDir));
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    ASSERT_TRUE(daemon.waitReady()) << "root may own the name\n" << daemon.log();

    BusClient rootClient(bus.address());
    EXPECT_EQ(rootClient.accept("/EventManager", "AbortRequest", Args().u(1).u(2)), 0);
    // Shows that dbus-send works with this very call, so that the failure expected of the other
    // user below is not one of the tool or its arguments.
    EXPECT_EQ(sendAs(0, bus.address(), kAbort), 0);
    // Another user reaches the bus, but not the service.
    EXPECT_EQ(sendAs(NOBODY, bus.address(), kListNames), 0);
    EXPECT_NE(sendAs(NOBODY, bus.address(), kAbort), 0) << "another user got through";
    EXPECT_EQ(daemon.stop(), 0) << daemon.log();
}

TEST(Policy, TheGroupMayCallTheServiceButNotTakeItsName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a system bus and switch users";
    const group* users = getgrnam("users");
    // Any existing group would do, as the policy is rewritten to name it.
    if (!users) GTEST_SKIP() << "no group \"users\" to stand for the service's group";
    TempDir confDir("pss-policy");
    const std::string policy = policyForGroup(confDir, "users");
    ASSERT_FALSE(policy.empty()) << "the shipped policy names no group";
    PrivateBus bus(writeSystemConf(confDir, policy));
    ScratchRoot root;
    Daemon daemon(bus.address(), root);
    ASSERT_TRUE(daemon.waitReady()) << daemon.log();

    // The group is only a supplementary one here; the primary group stays that of NOBODY, so
    // membership alone has to open the way.
    EXPECT_EQ(sendAs(NOBODY, bus.address(), kAbort, users->gr_gid), 0) << "the group was refused";
    EXPECT_NE(sendAs(NOBODY, bus.address(), kTakeName, users->gr_gid), 0)
            << "the group may own the service's name";
    // The daemon holds the name at this point, yet root's request ends without an error. The
    // group's failure above is thus a refusal by the policy, not a sign that the name is taken.
    EXPECT_EQ(sendAs(0, bus.address(), kTakeName), 0) << "root may own it";
    EXPECT_EQ(daemon.stop(), 0) << daemon.log();
}
