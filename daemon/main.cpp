// storaged: the storage daemon. Loads the storage service, runs its start-up
// steps, starts its four threads and stops cleanly on SIGTERM or SIGINT.
#include <getopt.h>
#include <malloc.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CmdMgr.h"
#include "CrashPoint.h"
#include "DBusIO.h"
#include "LimitCmdShared.h"
#include "ResultCmdShared.h"
#include "ResultFolder.h"
#include "StorageTweaks.h"
#include "StorageUtils.h"
#include "dbus/DBusGlue.h"
#include "project/MasterDB.h"
#include "storageif/StorageRoot.h"
#include "trace/Trace.h"

namespace {

struct Options {
    std::string root;
    std::string bus = "system";
    bool statistics = false;
    bool autoFlush = false;
    int maxTraceCmds = -1;  // -1: the library's default
    std::string errorLog;
    int cpu = -1;  // -1: any
};

void usage(FILE* out) {
    fprintf(out,
            "usage: storaged [--root DIR] [--bus system|session|ADDRESS] [--statistics]\n"
            "                [--auto-flush] [--max-trace-cmds N] [--error-log FILE]\n"
            "                [--cpu N|any]\n"
            "  --root DIR          put DIR in front of every fixed path (host runs)\n"
            "  --bus BUS           the bus to join (default: system)\n"
            "  --statistics        record command run times in /tmp/storage_stat.sql\n"
            "  --auto-flush        flush the trace buffer after every command\n"
            "  --max-trace-cmds N  commands kept in the trace buffer (default 3)\n"
            "  --error-log FILE    append the error log to FILE (default: standard error);\n"
            "                      past 4 MiB it becomes FILE.1 and a new FILE begins\n"
            "  --cpu N|any         run every thread on CPU N, or let the scheduler place\n"
            "                      them (any, the default)\n");
}

// 0: run; 1: stop with success (help); 2: bad usage.
int parse(int argc, char** argv, Options& o) {
    enum { ROOT = 1, BUS, STATISTICS, AUTO_FLUSH, MAX_TRACE_CMDS, ERROR_LOG, HELP, CRASH_AT, CPU };
    static const option longOpts[] = {
        {"root", required_argument, nullptr, ROOT},
        {"bus", required_argument, nullptr, BUS},
        {"statistics", no_argument, nullptr, STATISTICS},
        {"auto-flush", no_argument, nullptr, AUTO_FLUSH},
        {"max-trace-cmds", required_argument, nullptr, MAX_TRACE_CMDS},
        {"error-log", required_argument, nullptr, ERROR_LOG},
        {"help", no_argument, nullptr, HELP},
        {"cpu", required_argument, nullptr, CPU},
#ifdef STORAGE_CRASH_POINTS
        {"crash-at", required_argument, nullptr, CRASH_AT},
#endif
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = getopt_long(argc, argv, "", longOpts, nullptr)) != -1) {
        switch (c) {
        case ROOT: o.root = optarg; break;
        case BUS: o.bus = optarg; break;
        case STATISTICS: o.statistics = true; break;
        case AUTO_FLUSH: o.autoFlush = true; break;
        case MAX_TRACE_CMDS: {
            char* end = nullptr;
            errno = 0;
            long n = strtol(optarg, &end, 10);
            if (errno || end == optarg || *end || n < 0 || n > 100000) {
                fprintf(stderr, "storaged: --max-trace-cmds wants a number from 0 to 100000\n");
                return 2;
            }
            o.maxTraceCmds = static_cast<int>(n);
            break;
        }
        case ERROR_LOG: o.errorLog = optarg; break;
        case CPU: {
            if (strcmp(optarg, "any") == 0) {
                o.cpu = -1;
                break;
            }
            char* end = nullptr;
            errno = 0;
            long n = strtol(optarg, &end, 10);
            if (errno || end == optarg || *end || n < 0 || n >= CPU_SETSIZE) {
                fprintf(stderr, "storaged: --cpu wants a CPU number or any\n");
                return 2;
            }
            o.cpu = static_cast<int>(n);
            break;
        }
        case HELP: usage(stdout); return 1;
#ifdef STORAGE_CRASH_POINTS
        // Kill tests: SIGKILL at the named point, NAME or NAME:N (its N-th pass).
        case CRASH_AT: PSS::armCrashPoint(optarg); break;
#endif
        default: usage(stderr); return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "storaged: unexpected argument: %s\n", argv[optind]);
        usage(stderr);
        return 2;
    }
    if (o.bus.empty()) {
        fprintf(stderr, "storaged: --bus wants system, session or an address\n");
        return 2;
    }
    return 0;
}

// Not by default: on one CPU the bus thread waits behind the worker's file
// and database work, and acceptance replies wait with it.
void pinThreads(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        Tarsel::Logger::log(0, 0, "storaged: cannot keep to CPU %d: %s", cpu, strerror(errno));
}

std::atomic<bool> g_stopping{false};
std::atomic<bool> g_busLost{false};

// The bus loop, last thread to start. Should the bus go away under us,
// the service cannot answer anyone: shut down as on SIGTERM.
void* busThread(void*) {
    PSS::DBusIO::watchTheBus(nullptr);
    if (!g_stopping) {
        Tarsel::Logger::log(0, 0, "storaged: lost the bus connection, shutting down");
        g_busLost = true;
        PSS::CmdMgr::addShutDownEventAsync(nullptr);
    }
    return nullptr;
}

// Ends the pipe reader when no signal did (it stops after byte 1 by itself).
void stopPipeReader() {
    int fd = PSS::CmdMgr::pipefd[1].exchange(-1);
    if (fd < 0) return;
    const char byte = 2;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

void start(pthread_t& t, void* (*fn)(void*), const char* what) {
    int rc = pthread_create(&t, nullptr, fn, nullptr);
    if (rc != 0) {
        Tarsel::Logger::log(0, 0, "storaged: cannot start the %s thread: %s", what, strerror(rc));
        _exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    int rc = parse(argc, argv, opt);
    if (rc != 0) return rc == 1 ? 0 : rc;

    if (!opt.errorLog.empty() && !Tarsel::Logger::openFile(opt.errorLog.c_str())) {
        fprintf(stderr, "storaged: cannot open the error log %s: %s\n", opt.errorLog.c_str(),
                strerror(errno));
        return 1;
    }
    // Before any thread starts: threads inherit the mask.
    pinThreads(opt.cpu);
    PSS::setStorageRoot(opt.root);
    dbusChooseBus(opt.bus.c_str());
    PSS::CmdMgr::_storeStatistics = opt.statistics;
    PSS::CmdMgr::_autoFlush = opt.autoFlush;
    if (opt.maxTraceCmds >= 0) PSS::CmdMgr::_maxTraceBufferCmds = opt.maxTraceCmds;
    // A client that goes away mid-write must not end the service.
    signal(SIGPIPE, SIG_IGN);

    if (PSS::CmdMgr::initPipe() != 0) {
        Tarsel::Logger::log(0, 0, "storaged: cannot create the signal pipe: %s", strerror(errno));
        return 1;
    }
    PSS::CmdMgr::registerSignalHandlers();

    if (!PSS::waitForMicrosd()) {
        Tarsel::Logger::log(0, 0, "storaged: the microSD partitions are not mounted");
        return 1;
    }
    PSS::CmdMgr::instance().initialize();
    // Before any project is opened or made: the folder of a project whose
    // making was cut off before the master listed it goes.
    PSS::ResultCmdShared::removeUnfinishedProjects();
    // Before any project is opened: the sweep judges the files beside each
    // database by the database as the last run left it.
    PSS::ResultCmdShared::removeStrayResultFiles();
    // A power loss between a project's commit and its master entry's leaves
    // the master's counts out of step: the projects are the truth.
    Project::MasterDB::resyncUsage(PSS::ResultFolder::getMasterDBPath());
    PSS::ResultCmdShared::resyncLabelFileSizes();
    // The store is this process's alone: the master's usage changes wait for
    // a quiet moment of the worker (the resync above repairs a kill).
    Project::MasterDB::holdUsage(true);
    if (!PSS::CreateCustomDatabases())
        Tarsel::Logger::log(0, 0, "storaged: the custom fiber databases could not be created");

    // Held for the life of the process, so that a tweak set by a command lasts.
    PSS::StorageTweakMgr tweaks;

    PSS::DBusIO::getOnTheBus(nullptr);
    PSS::CmdMgr::_refuseNewRequests = false;
    // Queued like requests, and before the bus loop reads the first one.
    PSS::ResultCmdShared::replayJournalEntries();
    // Start-up (databases created or checked, folders swept) leaves freed
    // heap behind: give it back before serving.
    malloc_trim(0);

    pthread_t worker, events, pipeReader, bus;
    start(worker, PSS::CmdMgr::getWork, "worker");
    start(events, PSS::CmdMgr::handleEvents, "event");
    start(pipeReader, PSS::CmdMgr::sigEventHandlerThread, "signal pipe");
    PSS::CmdMgr::waitUntilEventsServed();
    start(bus, busThread, "bus");

    // The event thread ends once a shutdown has emptied the queues.
    pthread_join(events, nullptr);
    g_stopping = true;
    PSS::DBusIO::getOffTheBus();
    pthread_join(bus, nullptr);
    pthread_join(worker, nullptr);
    Project::MasterDB::holdUsage(false);
    stopPipeReader();
    pthread_join(pipeReader, nullptr);
    return g_busLost ? 1 : 0;
}
