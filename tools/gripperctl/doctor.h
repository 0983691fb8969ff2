#pragma once
// gripperctl doctor: what a person checks first when nothing works, one line a
// check ("ok", "warn" or "FAIL" and what to do), without changing the daemon's
// state.
#include <string>

#include "exchange.h"

namespace gripperd::ctl {

// Where doctor looks; tests point it at a scratch directory and a stand-in daemon.
struct DoctorSettings {
    std::string procRoot = "/proc";
    std::string device;  // the daemon's serial device
    std::string path;    // gripperctl's own PATH
    std::string host = "127.0.0.1";
    uint16_t oneShotPort;  // the daemon's two command ports
    uint16_t longLivePort;
    Waits waits;
    // Also asks the daemon for the IO-Link gripper's state, which hands the
    // serial line to the IO-Link thread: not by default.
    bool readIolState = false;

    // The daemon's device and ports, and this process's PATH.
    DoctorSettings();
};

// 0 when every check is ok or warns, 1 when one fails.
int runDoctor(const DoctorSettings& settings, Io& io);

}  // namespace gripperd::ctl
