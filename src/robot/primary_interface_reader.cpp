#include "robot/primary_interface_reader.h"

#include <algorithm>
#include <array>

#include "krelioTypes/constants.h"
#include "net/connect.h"
#include "robot/robot_message.h"
#include "state/iol_data_storage.h"
#include "util/print.h"

namespace gripperd::robot {

using namespace krelioTypes;

namespace {

constexpr size_t MIN_MESSAGE_BYTES = 10;

uint8_t permissionOf(const RobotModeDataType& r) {
    uint8_t permission = 0;
    if (r.RobotPowerOn.load() == 1) permission |= MANUAL_CONTROL_PERMISSION_FLAG_POWER_ON;
    if (r.ToolOutputVoltage.load() == 24) permission |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_VOLTAGE_24V;
    if (r.ToolCommunicationIsEnabled.load() == 1) permission |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_COM_ENABLED;
    if (r.ProgramRunning.load() == 1) permission |= MANUAL_CONTROL_PERMISSION_FLAG_PROGRAM_RUN;
    return permission;
}

int64_t wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A failed connection or read is reported only after a pause, so that a
// controller that is down is not asked again at once; a stop request that cuts
// the pause short leaves it unreported.
void failAfterPause(DaemonState& state, Clock& clock, const std::stop_token& stop, uint8_t programRunning) {
    if (clock.sleepOrStop(PRIMARY_INTERFACE_FAILURE_WAIT, stop)) {
        state.URrobotModeDataPtr.ProgramRunning.store(programRunning);
    }
}

// One read within `limit`, looked at in short slices so that a stop request
// does not wait for a silent controller's whole time limit.
Result<size_t> readOnce(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds limit,
                        const std::stop_token& stop) {
    constexpr std::chrono::milliseconds slice{50};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto read = net::readWithin(fd, buffer, std::clamp(left, std::chrono::milliseconds(0), slice));
        if (read.ok() || !read.error.isTimeout() || left <= slice || stop.stop_requested()) return read;
    }
}

// Reads until a message in the window decodes in full, a read fails, or a stop
// request comes.
void readUntilDecoded(int fd, DaemonState& state, const PrimaryInterfaceOptions& options, Clock& clock,
                      const std::stop_token& stop, Clock::time_point timeStart) {
    std::array<uint8_t, PRIMARY_INTERFACE_BUFFER_SIZE> buffer{};
    while (!stop.stop_requested()) {
        auto read = readOnce(fd, buffer, options.readTimeLimit, stop);
        if (!read.ok()) {
            failAfterPause(state, clock, stop, PROGRAM_RUNNING_READ_FAILED);
            return;
        }
        const Clock::time_point now = clock.now();
        const auto timeDiff = now - timeStart;
        timeStart = now;
        if (read.value < MIN_MESSAGE_BYTES || timeDiff <= PRIMARY_INTERFACE_WINDOW_MIN ||
            timeDiff >= PRIMARY_INTERFACE_WINDOW_MAX) {
            continue;
        }
        const std::string msgState = decodeMessage(buffer, read.value, state.URrobotModeDataPtr, wallClockNs());
        if (msgState == DECODE_SUCCESS) {
            printStoreFailure(setManualControlPermissionInIolDataStorage(state.iolDataStorage,
                                                                         permissionOf(state.URrobotModeDataPtr)));
            return;
        }
        printStoreFailure(setManualControlPermissionInIolDataStorage(state.iolDataStorage, 0));
    }
}

}  // namespace

bool readRobotState30002(DaemonState& state, const PrimaryInterfaceOptions& options, Clock& clock,
                         const std::stop_token& stop) {
    const Clock::time_point timeStart = clock.now();
    auto connection = net::connectWithin(options.host, options.port, options.connectTimeLimit);
    if (!connection.ok()) {
        failAfterPause(state, clock, stop, PROGRAM_RUNNING_UNREACHABLE);
    } else {
        readUntilDecoded(connection.value.get(), state, options, clock, stop, timeStart);
    }
    const uint8_t programRunning = state.URrobotModeDataPtr.ProgramRunning.load();
    // Shutting down: the run says nothing, where its line would fall among the
    // shutdown's own.
    if (stop.stop_requested()) return programRunning == 1;
    printWords("readRobotState30002 ", makeTimestamp(), static_cast<int>(programRunning));
    return programRunning == 1;
}

RobotStateReader::RobotStateReader(DaemonState& state, PrimaryInterfaceOptions options, Clock& clock)
    : state_(state), options_(std::move(options)), clock_(clock) {}

RobotStateReader::~RobotStateReader() { (void)stopWithin(krelioTypes::STOP_BOUND); }

bool RobotStateReader::start() {
    std::lock_guard lock(mu_);
    if (running_->exchange(true)) return false;
    // The finished run (if any) is joined here: it has ended, so this is quick.
    run_.reset();
    run_ = std::make_unique<StoppableThread>(krelioTypes::STOP_BOUND, [this, running = running_](std::stop_token stop) {
        (void)readRobotState30002(state_, options_, clock_, stop);
        running->store(false);
    });
    return true;
}

bool RobotStateReader::stopWithin(std::chrono::nanoseconds bound) {
    std::lock_guard lock(mu_);
    if (!run_) return true;
    const bool stopped = run_->stopWithin(bound);
    run_.reset();
    return stopped;
}

}  // namespace gripperd::robot
