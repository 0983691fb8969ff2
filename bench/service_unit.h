#pragma once
// What the service manager does when gripperd ends, as the shipped unit
// (packaging/gripperd.service.in) says: the exit statuses that bring the
// daemon back, and the pause before they do. The soak reads the unit itself,
// so that it restarts the daemon the way an installation would.
#include <chrono>
#include <set>
#include <string>

namespace gripperd::bench {

struct RestartPolicy {
    std::set<int> forceExitStatus;              // RestartForceExitStatus=: numbers only
    std::chrono::milliseconds restartSec{100};  // RestartSec=, the service manager's default
    std::string error;                          // why the unit could not be read; "" when it was
};

// From the unit file's text. Later RestartSec= lines win; RestartForceExitStatus=
// lines add up, and an empty one starts the list afresh. Signal names in the
// list are left out: the soak restarts on statuses.
RestartPolicy parseRestartPolicy(const std::string& unitText);
RestartPolicy readRestartPolicy(const std::string& unitPath);

}  // namespace gripperd::bench
