#include "iolink/communication_thread.h"

#include <optional>

#include "iolink/data_store.h"
#include "iolink/device_mode.h"
#include "iolink/process_data.h"
#include "modbus/rtu_client_handler.h"
#include "util/print.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

// In the run state: a client's waiting block goes out, otherwise the device's
// input and output data come back into the store. The copy of the waiting block
// and the end of its waiting are two lock brackets; a block that a client
// stores between them is not the one written, so it stays waiting and goes out
// in the next cycle.
void exchangeProcessData(const GatewayContext& ctx) {
    // A take-back that failed goes first: until it is through, the gateway holds
    // a 1 that no exchange ends, and a client's block would follow it without
    // the 0 between. The client's block goes out in the cycle after.
    if (ctx.owedTakeBack && *ctx.owedTakeBack) {
        (void)writeIOLinkProcessDataOut(ctx, **ctx.owedTakeBack);  // owed still when it fails
        return;
    }
    // A store that could not be looked at has no block waiting for this cycle.
    if (const Result<bool> waits = getNewPduOutDataFlag(ctx.store()); waits.ok() && waits.value) {
        std::optional<IolProcessDataOutStruct> waiting;
        printStoreFailure(withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) { waiting = s.NewPduOutData; }));
        if (waiting) (void)writeIOLinkProcessDataOut(ctx, *waiting);  // stays waiting on failure
        return;
    }
    (void)readIOLinkProcessDataIn(ctx);
    (void)readIOLinkProcessDataOut(ctx);
}

// The step's waits share one time budget, so that a slow device that answers
// each wait just inside its own bound cannot hold the step past the supervisor's
// period. A step that used it up is told once, on standard output and in the
// debug log; it ends as after a wait that ran out, and the next cycle goes on.
void ioLinkStep(const GatewayContext& cycleCtx) {
    const GatewayContext ctx = cycleCtx.withStepBudget(IOL_STEP_TIME_BUDGET);
    IolDataStorageStruct& store = ctx.store();
    DeviceModeStep step = setIoLinkDeviceMode(ctx);
    if (ctx.stepBudgetSpent()) {
        const std::string text =
            fmt::format("setIoLinkDeviceMode() step ran out of its time budget of {} ms in port status {}",
                        IOL_STEP_TIME_BUDGET.count(), step.status.Status);
        printLine(text);
        ctx.state.debugLogK.log(text, makeTimestamp());
    }
    if (step.err) {
        printWords("setIoLinkDeviceMode() err = ", step.err.text());
        printStoreFailure(setIoLinkPortStatus(store, {DEVICE_ERROR_CODE_SET_IOL_DEVICE_MODE_FUNC, 255}));
        printStoreFailure(setIoLinkDeviceModeFlag(store, DEVICE_ERROR_CODE_SET_IOL_DEVICE_MODE_FUNC));
        printStoreFailure(setIoLinkDaemonStatusFlag(store, DEVICE_ERROR_CODE_SET_IOL_DEVICE_MODE_FUNC));
        return;
    }
    printStoreFailure(setIoLinkDeviceModeFlag(store, step.status.Status));
    printStoreFailure(setIoLinkPortStatus(store, step.status));
    printStoreFailure(setIoLinkDaemonStatusFlag(store, DEVICE_STATUS_DAEMON_RUNS_IOLINK));
    if (step.status.Status == DEVICE_STATUS_IOLINK_RUN) exchangeProcessData(ctx);
}

bool robotReadyForSerialGripper(const RobotModeDataType& robot) {
    return robot.RobotPowerOn.load() == 1 && robot.ToolOutputVoltage.load() == 24 &&
           robot.ToolCommunicationIsEnabled.load() == 1;
}

void ioModulationStep(const GatewayContext& ctx) {
    IolDataStorageStruct& store = ctx.store();
    if (!robotReadyForSerialGripper(ctx.state.URrobotModeDataPtr)) {
        ctx.clock.sleepOrStop(IOL_THREAD_ROBOT_NOT_READY_PERIOD, ctx.stop);  // a stop is seen at the top of the loop
        printStoreFailure(setIoLinkDeviceModeFlag(store, DEVICE_ERROR_CODE_ROBOT_NOT_READY));
        return;
    }
    DeviceModeStep step = setIoModulationDeviceMode(ctx);
    printStoreFailure(
        setIoLinkDeviceModeFlag(store, step.err ? DEVICE_ERROR_CODE_SET_IOM_DEVICE_MODE_FUNC : step.status.Status));
    ctx.clock.sleepOrStop(IOL_THREAD_REST_PERIOD, ctx.stop);  // a stop is seen at the top of the loop
}

}  // namespace

void ioLinkCommunicationThread2(DaemonState& state, Clock& clock, const std::stop_token& stop) {
    printLine("communicationThread2 started ");
    state.hubCommunicationThreadHeartbeat.store(0);
    const std::shared_ptr<modbus::RTUClientHandler> link = state.modbusRtuClientHandler;
    if (!link) return;
    modbus::client client(*link);
    runIoLinkCycles(client, state, clock, stop);
}

void runIoLinkCycles(modbus::Client& client, DaemonState& state, Clock& clock, const std::stop_token& stop) {
    std::optional<IolProcessDataOutStruct> owedTakeBack;
    GatewayContext ctx{&client, state, clock, stop};
    ctx.owedTakeBack = &owedTakeBack;
    for (;;) {
        state.hubCommunicationThreadHeartbeat.fetch_add(1);
        const uint16_t mode = state.workingHubCommunicationMode.load();
        if (mode == HUB_MODE_SHUTDOWN || stop.stop_requested()) break;
        try {
            if (mode == HUB_MODE_IOLINK) {
                ioLinkStep(ctx);
            } else if (mode == HUB_MODE_SERIAL) {
                ioModulationStep(ctx);
            } else {
                clock.sleepOrStop(IOL_THREAD_REST_PERIOD, stop);  // a stop is seen at the top of the loop
            }
        } catch (const std::exception& e) {
            // A cycle that throws must not end the thread (and with it the
            // daemon); the next cycle starts over from the port status.
            printWords("communicationThread2 cycle failed:", e.what());
            clock.sleepOrStop(IOL_THREAD_REST_PERIOD, stop);  // a stop is seen at the top of the loop
        }
    }

    printStoreFailure(setIoLinkPortStatus(state.iolDataStorage, {DEVICE_ERROR_CODE_DAEMON_FAIL, 255}));
    printStoreFailure(setIoLinkDaemonStatusFlag(state.iolDataStorage, DEVICE_ERROR_CODE_DAEMON_FAIL));
    printLine("communicationThread2 exit ");
}

}  // namespace gripperd::iolink
