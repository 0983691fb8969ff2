/*
 * Starts and tears down the simulated cell: the gripper simulator linked at /dev/ttyTool, a
 * robot-sim primary interface server fed by a settings program file, and gripperd forked with its
 * output in a log file. start must run first, because the other methods use the simulator, log
 * path, executable and workdir it records. The simulator's event callback files fault lines and
 * collided request numbers under mu_, and the two getters copy them out under the same lock.
 * daemonAlive reaps the child without blocking and keeps its exit status, which daemonExitStatus,
 * restartDaemon and the destructor rely on.
 */
#include "cell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "eventually.h"
#include "tcp_client.h"

namespace gripperd::bench {

using namespace std::chrono_literals;

std::string Cell::start(const std::string& gripperd, const std::string& workdir, const CellOptions& cellOptions) {
    // Without GRIPPERD_SANDBOX set, nothing is started, and the returned text says to use
    // scripts/sandbox.
    if (std::getenv("GRIPPERD_SANDBOX") == nullptr) return "run through scripts/sandbox (make soak does)";
    sim::SimOptions options;
    // Read every second by the soak's monitor: the ring holds far more than
    // a second of the line at any rate the daemon reaches.
    options.logCapacity = 100000;
    options.lineProbe = cellOptions.lineProbe;
    // A fault line is recorded with its time and is never taken as a collision. For a collision
    // line, the digits after the first '#' are parsed, so "collision #42" records 42.
    options.onEvent = [this](const std::string& line) {
        if (line.find("(fault ") != std::string::npos) {
            std::lock_guard lock(mu_);
            faultEvents_.push_back({sim::Clock::now(), line});
            return;
        }
        const size_t hash = line.find('#');
        if (line.find("collision") == std::string::npos || hash == std::string::npos) return;
        std::lock_guard lock(mu_);
        collided_.push_back(std::strtoull(line.c_str() + hash + 1, nullptr, 10));
    };
    // The caller's changes apply last, so they can override the log capacity, the probe and the
    // callback set above.
    if (cellOptions.simOptions) cellOptions.simOptions(options);
    auto started = sim::GripperSim::start(options);
    if (!started.ok()) return "gripper-sim: " + started.error.text();
    sim_ = std::move(started.value);
    if (sim_->createLink("/dev/ttyTool").failed()) return "cannot link /dev/ttyTool";

    settingsFile_ = workdir + "/robot.settings";
    robotsim::SettingsProgramBehaviour robot;
    robot.output = cellOptions.robotList;
    // The settings file is written before ROBOT_SIM_SETTINGS points to it and before the
    // controller starts.
    setSettingsProgram(robot);
    ::setenv("ROBOT_SIM_SETTINGS", settingsFile_.c_str(), 1);
    robotsim::ServerOptions controllerOptions;
    controllerOptions.values.ProgramRunning = 1;
    auto controller = robotsim::PrimaryInterfaceServer::start(controllerOptions);
    if (!controller.ok()) return "robot-sim: " + controller.error.text();
    controller_ = std::move(controller.value);

    logPath_ = workdir + "/gripperd.log";
    gripperd_ = gripperd;
    workdir_ = workdir;
    // The first launch truncates the log, while restarts append to it.
    if (std::string failed = launchDaemon(false); !failed.empty()) return failed;
    // Each port gets up to 5 s to accept. If either does not, the daemon's log so far is returned.
    if (!testing::waitUntilListening(kOneShotPort, 5s) || !testing::waitUntilListening(kLongLivePort, 5s))
        return "gripperd does not listen:\n" + daemonOutput();
    // Optionally waits up to 20 s for the simulated gateway's port status to read 66.
    if (cellOptions.waitForIoLink && !testing::eventually([&] { return sim_->gateway().portStatus == 66; }, 20s))
        return "the IO-Link port did not come up:\n" + daemonOutput();
    return "";
}

std::string Cell::launchDaemon(bool appendToLog) {
    // O_CLOEXEC closes the original log descriptor at exec. The copies on stdout and stderr that
    // dup2 makes do not carry the flag, so they stay open in the daemon.
    const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (appendToLog ? O_APPEND : O_TRUNC), 0644);
    if (log < 0) return "cannot open " + logPath_;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, the exit status is 126 when the workdir cannot be entered and 127 when
        // exec fails. _exit skips the atexit handlers and stdio buffers copied from the parent.
        if (::chdir(workdir_.c_str()) != 0) ::_exit(126);
        ::dup2(log, 1);
        ::dup2(log, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        char* argv[] = {const_cast<char*>(gripperd_.c_str()), nullptr};
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(log);
    // The parent closes its copy of the log either way. A failed fork leaves daemon_ and the reap
    // state as they were.
    if (pid < 0) return "fork failed";
    // Clearing these lets daemonAlive poll the new child instead of reporting the old one's end.
    reaped_ = false;
    exitStatus_.reset();
    daemon_ = pid;
    return "";
}

std::string Cell::restartDaemon() {
    // Refuses while the previous process has not been reaped, so two daemons never share the ports
    // and the log.
    if (daemonAlive()) return "the daemon still runs";
    return launchDaemon(true);
}
void Cell::setSettingsProgram(const robotsim::SettingsProgramBehaviour& behaviour) {
    (void)robotsim::writeSettingsProgramBehaviour(settingsFile_, behaviour);  // a failure shows as wrong replies
}

bool Cell::daemonAlive() {
    const pid_t pid = daemon_.load();
    // A reaped pid is not waited on again, because the number may already belong to another
    // process.
    if (pid <= 0 || reaped_) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
        reaped_ = true;
        // A daemon killed by SIGTERM (signal 15) records 128 + 15 = 143.
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !reaped_;
}

std::optional<int> Cell::daemonExitStatus() {
    (void)daemonAlive();  // reaps it if it has ended
    return exitStatus_;
}

std::string Cell::daemonOutput() const {
    std::ifstream in(logPath_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With offset 100 and 40 new bytes, this returns those bytes and moves offset to 140. The next
// call returns only what was written after that.
std::string Cell::daemonOutputSince(size_t& offset) const {
    std::ifstream in(logPath_);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset += text.size();
    return text;
}

std::vector<uint64_t> Cell::collidedRequests() const {
    // Returns a copy made under the lock, so the caller's vector does not change as new events
    // arrive.
    std::lock_guard lock(mu_);
    return collided_;
}

std::vector<Cell::FaultEvent> Cell::faultEvents() const {
    std::lock_guard lock(mu_);
    return faultEvents_;
}

Cell::~Cell() {
    // Sends SIGTERM and waits up to 10 s for the daemon to end, polling daemonAlive. If it has not
    // ended, sends SIGKILL and waits in a blocking call so no zombie is left.
    if (daemonAlive()) {
        ::kill(daemon_, SIGTERM);
        if (!testing::eventually([&] { return !daemonAlive(); }, 10s)) {
            ::kill(daemon_, SIGKILL);
            int status = 0;
            ::waitpid(daemon_, &status, 0);
        }
    }
    // The controller and the simulator are destroyed only after the daemon has ended.
    controller_.reset();
    sim_.reset();
}

}  // namespace gripperd::bench
