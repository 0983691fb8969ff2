// The daemon core in this process: its own ports, log directory and device path,
// and a supervisor whose clock a test controls.
#include "daemon/daemon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "child_process.h"
#include "stdout_capture.h"

using namespace gripperd;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Supervision that fails on its first wait, as an out-of-memory or a broken
// clock would make it.
class FailingClock : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds) override { throw std::runtime_error("no clock left"); }
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Failed supervision ends the daemon as a still heartbeat does: the bounded
// shutdown with its usual lines, logged as well, and status 3 for a restart. Only
// the first words differ: the hang text belongs to a heartbeat that stood still,
// and a supervision that failed says what it failed on instead.
TEST(Daemon, SupervisionEndsTheDaemonWithStatusThreeSayingWhy) {
    struct Case {
        const char* name;
        bool clockFails;  // else no serial device: the heartbeat stands still
        std::string cause;
        std::string notPrinted;
    };
    const Case cases[] = {
        {"supervision failed", true, "supervision failed: no clock left\n", "communication thread hangs?"},
        {"heartbeat stood still", false, "communication thread hangs? ... ", "supervision failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = gripperd::testing::makeTempDir();
        FailingClock clock;
        DaemonSettings settings;
        settings.logDirectory = dir + "/logs";
        settings.devicePath = dir + "/no-serial-device";
        settings.oneShotPort = 0;
        settings.longLivePort = 0;
        settings.settingsProgram = dir + "/no-settings-program";
        if (c.clockFails) {
            settings.supervisionClock = &clock;
        } else {
            settings.supervisionPeriod = 50ms;
        }

        int status = -1;
        std::string out;
        {
            gripperd::testing::StdoutCapture capture;
            EXPECT_NO_THROW(status = runDaemon(settings));
            EXPECT_TRUE(capture.waitFor(" exit demon :( ... ", 5s));
            out = capture.text();
        }
        EXPECT_EQ(status, 3);
        // Lines of other threads may fall between the pieces; the pieces keep their order.
        size_t at = 0;
        for (const std::string& piece :
             {c.cause, std::string("prepare for exit demon .1 "), std::string(".2 "), std::string(".3 "),
              std::string("Stopped successfully\n"), std::string(".4 "), std::string("Stopped successfully\n"),
              std::string(".5  exit demon :( ... ")}) {
            at = out.find(piece, at);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << piece << "'\n" << out;
        }
        const std::string lastWords = ".5  exit demon :( ... ";
        ASSERT_GE(out.size(), lastWords.size());
        EXPECT_EQ(out.substr(out.size() - lastWords.size()), lastWords) << out;
        EXPECT_EQ(out.find(c.notPrinted), std::string::npos) << out;

        // The logger goes on to the end: the cause and the shutdown are in the file.
        std::vector<fs::path> logs;
        for (const auto& e : fs::directory_iterator(settings.logDirectory)) logs.push_back(e.path());
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = readAll(logs[0]);
        std::string logged = c.cause;
        if (logged.back() != '\n') logged += '\n';
        EXPECT_NE(log.find(" " + logged), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notPrinted), std::string::npos) << log;
        EXPECT_NE(log.find("  exit demon :( ... \n"), std::string::npos) << log;
        fs::remove_all(dir);
    }
}

}  // namespace
