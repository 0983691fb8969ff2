#include "daemon/daemon.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "daemon/debug_log_file.h"
#include "daemon/memory_housekeeping.h"
#include "iolink/communication_thread.h"
#include "modbus/rtu_client_handler.h"
#include "robot/primary_interface_reader.h"
#include "robot/settings_poll.h"
#include "server/long_lived_server.h"
#include "server/one_shot_server.h"
#include "state/daemon_state.h"
#include "util/clock.h"
#include "util/print.h"

namespace gripperd {

using namespace krelioTypes;

namespace {

// Creates `path` and its missing parents with mode 0777 (before the umask).
Error makeDirectories(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            return Error("mkdir " + partial + ": " + errnoText(errno));
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error("mkdir " + path + ": " + errnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Error("mkdir " + path + ": " + errnoText(ENOTDIR));
    return {};
}

// Prints and logs one line.
void announce(DaemonState& state, std::string_view line) {
    printLine(line);
    state.debugLogK.line(line);
}

using Deadline = std::chrono::steady_clock::time_point;

// How long a part may take to stop: its own bound, cut short by what is left of
// the deadline that every part of one shutdown shares.
std::chrono::nanoseconds boundBy(Deadline deadline) {
    const std::chrono::nanoseconds left = deadline - std::chrono::steady_clock::now();
    return std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), STOP_BOUND);
}

class Daemon {
public:
    explicit Daemon(const DaemonSettings& settings) : settings_(settings) {}
    int run();
    // True when shutdown had to leave a thread running: the daemon's state must
    // then outlive this object's scope.
    bool leftThreadsBehind() const { return leftBehind_; }

private:
    using Progress = std::function<void(std::string_view)>;
    enum class ServerLines { printed, silent };

    bool prepareLogDirectory();
    void openLog();
    void openSharedLink();
    bool startServers();
    void startRobotMonitor();
    void startIoLinkThread();
    void supervise();
    int endBeforeServing();
    int shutDown(const std::exception_ptr& supervisionFailure);
    void announceShutdownCause(const std::exception_ptr& supervisionFailure);
    void stopAll(Deadline deadline, const Progress& progress, ServerLines serverLines);
    void requestStops();
    void stopServer(server::Server* server, Deadline deadline, ServerLines serverLines);
    void joinThreads(Deadline deadline);
    void closeSharedLink(Deadline deadline);

    const DaemonSettings& settings_;
    DaemonState state_;
    std::optional<PeriodicFree> periodicFree_;
    std::optional<robot::SettingsPoll> settingsPoll_;
    std::optional<robot::RobotStateReader> robotStateReader_;
    std::unique_ptr<server::Server> oneShotServer_;
    std::unique_ptr<server::Server> longLiveServer_;
    std::optional<iolink::IoLinkThread> ioLinkThread_;
    bool leftBehind_ = false;
};

int Daemon::run() {
    if (!prepareLogDirectory()) return 0;
    openLog();
    announce(state_, std::string("Revision: ") + REVISION);
    setEagerReclaim();
    openSharedLink();
    periodicFree_.emplace(settings_.memoryHousekeepingPeriod);
    startRobotMonitor();
    if (!startServers()) return endBeforeServing();
    startIoLinkThread();

    // Supervision that fails rather than finding the heartbeat still ends the
    // daemon the same way, so that it is started afresh.
    std::exception_ptr supervisionFailure;
    try {
        supervise();
    } catch (...) {
        supervisionFailure = std::current_exception();
    }
    return shutDown(supervisionFailure);
}

// Only a directory that does not exist is created; any other failure of the
// look-up is left for the log file to report.
bool Daemon::prepareLogDirectory() {
    struct stat st {};
    if (::stat(settings_.logDirectory.c_str(), &st) != 0 && errno == ENOENT) {
        if (Error err = makeDirectories(settings_.logDirectory)) {
            printLine(err.text());
            return false;
        }
    }
    return true;
}

void Daemon::openLog() { state_.debugLogK = createNewKLogFile(settings_.logDirectory); }

// Without the shared link the IO-Link thread ends at once and supervision ends
// the daemon.
void Daemon::openSharedLink() {
    state_.serialDevicePath = settings_.devicePath;
    state_.modbusRtuClientHandler =
        modbus::connectToModbusRtuClientHandler(settings_.devicePath, state_.serialLineLocks.get(settings_.devicePath),
                                                [this](std::string_view line) { state_.debugLogK.line(line); });
}

bool Daemon::startServers() {
    server::ServerOptions oneShot;
    oneShot.host = settings_.serverHost;
    oneShot.port = settings_.oneShotPort;
    auto server = server::NewServer(state_, oneShot);
    if (!server.ok()) return false;
    oneShotServer_ = std::move(server.value);

    server::ServerOptions longLive;
    longLive.host = settings_.serverHost;
    longLive.port = settings_.longLivePort;
    auto longLiveServer = server::NewLongLiveServer(state_, longLive);
    if (!longLiveServer.ok()) return false;
    longLiveServer_ = std::move(longLiveServer.value);
    return true;
}

// The settings poll runs from here on; the primary-interface reader runs when
// "getRobotSettings" asks for it, so its starter is in place before the servers.
void Daemon::startRobotMonitor() {
    robot::SettingsPollOptions poll;
    poll.program = settings_.settingsProgram;
    settingsPoll_.emplace(state_, poll);
    robot::PrimaryInterfaceOptions primary;
    primary.port = settings_.primaryInterfacePort;
    robotStateReader_.emplace(state_, primary);
    state_.startRobotStateReader = [this] { robotStateReader_->start(); };
}

void Daemon::startIoLinkThread() { ioLinkThread_.emplace(state_, realClock()); }

void Daemon::supervise() {
    Clock& clock = *settings_.supervisionClock;
    uint16_t lastPrintedMode = 0;
    for (;;) {
        const uint64_t beat = state_.hubCommunicationThreadHeartbeat.load();
        clock.sleepFor(settings_.supervisionPeriod);
        if (state_.hubCommunicationThreadHeartbeat.load() == beat) return;
        const uint16_t mode = state_.workingHubCommunicationMode.load();
        if (mode != lastPrintedMode) {
            const std::string line = joinWords("workingHubCommunicationMode: ", mode);
            announce(state_, line);
        }
        lastPrintedMode = mode;
    }
}

// A listener could not be made and its failure line is out: whatever already
// runs is stopped without a word, within the same limit as a shutdown.
int Daemon::endBeforeServing() {
    const Deadline deadline = std::chrono::steady_clock::now() + SHUTDOWN_TIME_LIMIT;
    const Progress saysNothing = [](std::string_view) {};
    stopAll(deadline, saysNothing, ServerLines::silent);
    if (leftBehind_) endOutput();
    return 1;
}

int Daemon::shutDown(const std::exception_ptr& supervisionFailure) {
    const Deadline deadline = std::chrono::steady_clock::now() + SHUTDOWN_TIME_LIMIT;
    announceShutdownCause(supervisionFailure);
    printRaw("prepare for exit demon .1 ");
    state_.debugLogK.line("prepare for exit demon ... ");
    stopAll(deadline, printRaw, ServerLines::printed);
    // Every thread that prints has ended by now, or was left behind and must not
    // add anything after these last words.
    constexpr std::string_view lastWords = ".5  exit demon :( ... ";
    if (leftBehind_) {
        endOutput(lastWords);
    } else {
        printRaw(lastWords);
    }
    state_.debugLogK.line(" exit demon :( ... ");
    return 3;
}

// The hang text only when the heartbeat stood still: a supervision that failed
// says so, with what it failed on, as a line of its own. Only the shutdown is
// left to do then, so a failure to say it must not stop that.
void Daemon::announceShutdownCause(const std::exception_ptr& supervisionFailure) {
    if (!supervisionFailure) {
        printRaw("communication thread hangs? ... ");
        state_.debugLogK.line("communication thread hangs? ... ");
        return;
    }
    try {
        try {
            std::rethrow_exception(supervisionFailure);
        } catch (const std::exception& e) {
            announce(state_, joinWords("supervision failed:", e.what()));
        } catch (...) {
            announce(state_, "supervision failed: unknown exception");
        }
    } catch (...) {  // nowhere left to report it
    }
}

// Both ways out go through here. Every thread is asked to stop first, so each
// has the whole shutdown to come to an end; then the line and the servers are
// closed and the threads joined, each wait ending at the shared deadline at the
// latest. The robot-state reader is the exception: a handler may start a run
// until its server has stopped, so the reader is stopped only after the
// servers, where a run takes 50 ms at most to end (and ends without a word).
void Daemon::stopAll(Deadline deadline, const Progress& progress, ServerLines serverLines) {
    requestStops();
    progress(".2 ");
    closeSharedLink(deadline);
    progress(".3 ");
    stopServer(oneShotServer_.get(), deadline, serverLines);
    progress(".4 ");
    stopServer(longLiveServer_.get(), deadline, serverLines);
    joinThreads(deadline);
}

// The IO-Link thread is told by the mode, as clients see it, and by a request
// no command can undo.
void Daemon::requestStops() {
    state_.workingHubCommunicationMode.store(HUB_MODE_SHUTDOWN);
    if (ioLinkThread_) ioLinkThread_->requestStop();
    if (settingsPoll_) settingsPoll_->requestStop();
    if (periodicFree_) periodicFree_->requestStop();
}

void Daemon::stopServer(server::Server* server, Deadline deadline, ServerLines serverLines) {
    if (!server) return;
    if (serverLines == ServerLines::printed) {
        server->Stop(deadline);
    } else {
        server->StopSilently(deadline);
    }
    leftBehind_ = leftBehind_ || server->leftHandlersBehind();
}

// The servers are stopped by now, so no handler starts a reader run after this.
void Daemon::joinThreads(Deadline deadline) {
    if (ioLinkThread_ && !ioLinkThread_->stopWithin(boundBy(deadline))) leftBehind_ = true;
    if (periodicFree_ && !periodicFree_->stopWithin(boundBy(deadline))) leftBehind_ = true;
    // A poll waiting for the settings program, or a reader waiting for the
    // controller, ends at its own time limit; it is not waited for beyond the bound.
    if (settingsPoll_ && !settingsPoll_->stopWithin(boundBy(deadline))) leftBehind_ = true;
    if (robotStateReader_ && !robotStateReader_->stopWithin(boundBy(deadline))) leftBehind_ = true;
}

// The IO-Link thread may be inside an exchange on this link; rather than wait
// for it without end, the port is then left to be closed with the process.
void Daemon::closeSharedLink(Deadline deadline) {
    if (state_.modbusRtuClientHandler) (void)state_.modbusRtuClientHandler->CloseWithin(boundBy(deadline));
}

}  // namespace

int runDaemon(const DaemonSettings& settings) {
    auto daemon = std::make_unique<Daemon>(settings);
    int status = 0;
    try {
        status = daemon->run();
    } catch (...) {
        // Start-up failed with threads already running: none of them may see the
        // daemon's state go while the failure ends the process.
        (void)daemon.release();
        throw;
    }
    if (daemon->leftThreadsBehind()) {
        // A thread that did not come back in time may still use the daemon's
        // state; end the process now, without destructors, rather than let it
        // run on freed memory. Every line went out with its own write already.
        std::_Exit(status);
    }
    return status;
}

}  // namespace gripperd
