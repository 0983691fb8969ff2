#include "daemon/daemon.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "daemon/debug_log_file.h"
#include "daemon/memory_housekeeping.h"
#include "hmi/one_shot_server.h"
#include "iolink/communication_thread.h"
#include "krelioTypes/daemon_state.h"
#include "modbus/rtu_client_handler.h"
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

class Daemon {
public:
    explicit Daemon(const DaemonSettings& settings) : settings_(settings) {}
    int run();

private:
    void supervise();
    int shutDown();
    void stopServers();
    void closeSharedLink();

    const DaemonSettings& settings_;
    DaemonState state_;
    std::optional<PeriodicFree> periodicFree_;
    std::unique_ptr<hmi::Server> oneShotServer_;
    std::optional<iolink::IoLinkThread> ioLinkThread_;
};

int Daemon::run() {
    // 1. The log directory; only a directory that does not exist is created.
    struct stat st {};
    if (::stat(settings_.logDirectory.c_str(), &st) != 0 && errno == ENOENT) {
        if (Error err = makeDirectories(settings_.logDirectory)) {
            printLine(err.text());
            return 0;
        }
    }
    // 2. The debug log file.
    state_.debugLogK = createNewKLogFile(settings_.logDirectory);
    // 3. The process-wide state holds its start values from construction.
    // 4.
    announce(state_, std::string("Revision: ") + REVISION);
    // 5.
    setEagerReclaim();
    state_.serialDevicePath = settings_.devicePath;
    // 6. The shared serial link; without it the IO-Link thread ends at once and
    //    supervision ends the daemon.
    state_.modbusRtuClientHandler = modbus::connectToModbusRtuClientHandler(
        settings_.devicePath, state_.serialLineLocks.get(settings_.devicePath),
        [this](std::string_view line) { state_.debugLogK.line(line); });
    // 7.
    periodicFree_.emplace(settings_.memoryHousekeepingPeriod);
    // 8. The robot settings poll joins here with the robot monitor.
    // 9.
    hmi::ServerOptions oneShot;
    oneShot.host = settings_.serverHost;
    oneShot.port = settings_.oneShotPort;
    auto server = hmi::NewServer(state_, oneShot);
    if (!server.ok()) return 1;
    oneShotServer_ = std::move(server.value);
    // 10. The long-lived server joins here.
    // 11.
    ioLinkThread_.emplace(state_, realClock());

    // 12./13. Should anything unwind out of supervision, leave the line and the
    // ports in order before the failure goes on.
    try {
        supervise();
    } catch (...) {
        state_.workingHubCommunicationMode.store(HUB_MODE_SHUTDOWN);
        closeSharedLink();
        stopServers();
        state_.debugLogK = DebugLog();
        throw;
    }
    return shutDown();
}

void Daemon::supervise() {
    Clock& clock = realClock();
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

void Daemon::closeSharedLink() {
    if (state_.modbusRtuClientHandler) (void)state_.modbusRtuClientHandler->Close();
}

void Daemon::stopServers() {
    if (oneShotServer_) oneShotServer_->Stop();
}

int Daemon::shutDown() {
    printRaw("communication thread hangs? ... ");
    state_.debugLogK.line("communication thread hangs? ... ");
    printRaw("prepare for exit demon .1 ");
    state_.debugLogK.line("prepare for exit demon ... ");
    state_.workingHubCommunicationMode.store(HUB_MODE_SHUTDOWN);
    printRaw(".2 ");
    closeSharedLink();
    printRaw(".3 ");
    if (oneShotServer_) oneShotServer_->Stop();
    printRaw(".4 ");
    // The long-lived server is stopped here once it exists.
    printRaw(".5 ");
    printRaw(" exit demon :( ... ");
    state_.debugLogK.line(" exit demon :( ... ");
    // Every thread the daemon started ends before it returns: the IO-Link
    // thread leaves its loop at the top of its next cycle.
    ioLinkThread_.reset();
    periodicFree_.reset();
    return 3;
}

}  // namespace

int runDaemon(const DaemonSettings& settings) {
    Daemon daemon(settings);
    return daemon.run();
}

}  // namespace gripperd
