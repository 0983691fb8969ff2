#pragma once
// A link of a command's own on the serial device, with the daemon's fixed
// settings and the device's line lock; closed on every way out.
#include <memory>

#include "modbus/rtu_client_handler.h"
#include "state/daemon_state.h"

namespace gripperd::gripper {

class PrivateLink {
public:
    explicit PrivateLink(DaemonState& state)
        : link_(settingsFor(state), state.serialLineLocks.get(state.serialDevicePath)) {}
    // The one close of the link, on every way out: once the answer is made a
    // failed close of a private port changes nothing in it.
    ~PrivateLink() { (void)link_.Close(); }
    PrivateLink(const PrivateLink&) = delete;
    PrivateLink& operator=(const PrivateLink&) = delete;

    Error Connect() { return link_.Connect(); }
    modbus::RTUClientHandler& link() { return link_; }

private:
    static modbus::LinkSettings settingsFor(DaemonState& state) {
        modbus::LinkSettings settings = modbus::daemonLinkSettings(state.serialDevicePath);
        // The port's lines about terminal settings it could not save or restore.
        settings.StandardLog = [&state](std::string_view line) { state.debugLogK.line(line); };
        return settings;
    }

    modbus::RTUClientHandler link_;
};

}  // namespace gripperd::gripper
