#include "iolink/device_mode.h"

#include "iolink/gateway.h"

namespace gripperd::iolink {

using namespace krelioTypes;

DeviceModeStep setIoLinkDeviceMode(modbus::Client& client, DaemonState&) {
    return DeviceModeStep{{}, getPortStatus(&client)};
}

DeviceModeStep setIoModulationDeviceMode(modbus::Client& client, DaemonState& state) {
    DeviceModeStep step{{}, getPortStatus(&client)};
    switch (step.status.Status) {
        case DEVICE_STATUS_IO_MODULATION:
            state.workingHubCommunicationMode.store(HUB_MODE_REST);
            break;
        case DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED:
        case DEVICE_STATUS_IOLINK_HANDSHAKE_WAIT:
        case DEVICE_STATUS_IOLINK_RUN:
            step.err = setIOModulationMode(client);
            break;
        default:
            step.err = Error("setIoModulationDeviceMode() unhandled case: " + std::to_string(step.status.Status));
    }
    return step;
}

}  // namespace gripperd::iolink
