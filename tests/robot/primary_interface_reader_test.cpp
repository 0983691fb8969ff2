// The reader against a controller played by the test: a loopback server that
// sends each scripted message when the reader looks at its clock, so every read
// gets exactly one message and its time since the previous read is scripted.
#include "robot/primary_interface_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <variant>

#include "net/listener.h"
#include "state/iol_data_storage.h"
#include "stdout_capture.h"
#include "util/print.h"

using namespace gripperd;
using namespace gripperd::robot;
using namespace std::chrono_literals;
using gripperd::testing::StdoutCapture;
using Bytes = std::vector<uint8_t>;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace primary_interface_reader_test {
namespace {

void putInt32(Bytes& b, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
Bytes sub(uint8_t type, size_t length, std::initializer_list<std::pair<size_t, uint8_t>> fields) {
    Bytes b(length, 0);
    putInt32(b, 0, static_cast<uint32_t>(length));
    b[4] = type;
    for (auto [at, value] : fields) b[at] = value;
    return b;
}
// A robot-state message; without tool mode information when `toolMode` is false.
Bytes robotState(uint8_t powerOn, uint8_t program, uint8_t voltage, uint8_t toolCom, bool toolMode = true) {
    Bytes b(5, 0);
    for (const Bytes& s : {sub(0, 47, {{15, powerOn}, {18, program}}), sub(2, 37, {{27, voltage}}),
                           sub(11, 26, {{5, toolCom}}), toolMode ? sub(12, 8, {}) : sub(3, 8, {})}) {
        b.insert(b.end(), s.begin(), s.end());
    }
    putInt32(b, 0, static_cast<uint32_t>(b.size()));
    b[4] = 16;
    return b;
}

// Each look at the clock moves it by the next scripted step (100 ms when none is
// left) and lets the controller send its next message.
class ControllerClock final : public Clock {
public:
    std::deque<std::chrono::milliseconds> steps;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> onLook;  // on the reader's thread, at every look

    time_point now() override {
        std::lock_guard lock(mu_);
        std::chrono::milliseconds step = 100ms;
        if (!steps.empty()) {
            step = steps.front();
            steps.pop_front();
        }
        now_ += step;
        ++looks_;
        if (onLook) onLook();
        looked_.notify_all();
        return now_;
    }
    void sleepFor(std::chrono::nanoseconds d) override {
        std::lock_guard lock(mu_);
        sleeps.push_back(d);
    }
    // Wakes a waiter that should look at `done` again.
    void wake() {
        std::lock_guard lock(mu_);
        looked_.notify_all();
    }
    // A new run counts its looks from zero.
    void restartCount() {
        std::lock_guard lock(mu_);
        looks_ = 0;
    }
    // Waits until the clock has been looked at `n` times, or the reader is gone.
    bool waitForLooks(int n, const std::atomic<bool>& done) {
        std::unique_lock lock(mu_);
        return looked_.wait_for(lock, 10s, [&] { return looks_ >= n || done.load(); }) && looks_ >= n;
    }

private:
    std::mutex mu_;
    std::condition_variable looked_;
    time_point now_{};
    int looks_ = 0;
};

struct Close {};
using Item = std::variant<Bytes, Close>;

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.onLook = [this] { permissionsSeen.push_back(permission()); };
        auto address = net::resolveIPv4("127.0.0.1", 0);
        ASSERT_TRUE(address.ok());
        auto fd = net::listenOn(address.value);
        ASSERT_TRUE(fd.ok()) << fd.error.text();
        listener = std::move(fd.value);
        options.port = net::boundPort(listener.get());
        options.readTimeLimit = 300ms;
    }

    // Runs the reader against a controller that sends `items` one per read.
    bool run(std::vector<Item> items) {
        clock.restartCount();
        permissionsSeen.clear();
        std::atomic<bool> done{false};
        std::thread controller([&] {
            auto client = net::acceptClient(listener.get());
            if (client.error) return;
            for (size_t k = 0; k < items.size(); ++k) {
                // Item k goes out once the reader has looked at its clock k+1
                // times: at its start, then after each read.
                if (!clock.waitForLooks(static_cast<int>(k) + 1, done)) return;
                if (std::holds_alternative<Close>(items[k])) return;  // closes the connection
                const Bytes& bytes = std::get<Bytes>(items[k]);
                ASSERT_EQ(::send(client.client.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(bytes.size()));
            }
            // Keep the connection open (silent) until the reader is done.
            clock.waitForLooks(1 << 30, done);
        });
        const bool result = readRobotState30002(state, options, clock);
        done = true;
        clock.wake();
        controller.join();
        return result;
    }
    uint8_t permission() {
        uint8_t p = 0;
        (void)withIolDataStorage(state.iolDataStorage,
                                 [&](krelioTypes::IolDataStorageStruct& s) { p = s.ManualControlAllowed; });
        return p;
    }

    UniqueFd listener;
    PrimaryInterfaceOptions options;
    ControllerClock clock;
    DaemonState state;
    // The permission at each look of the reader at its clock: at its start, then
    // after each read, before that read is decoded.
    std::vector<uint8_t> permissionsSeen;
};

// What the reader printed: its one line.
std::string printedLine(const StdoutCapture& out) {
    EXPECT_TRUE(out.waitFor("\n", 5s));
    return out.text();
}

TEST_F(ReaderTest, FullMessageInTheWindowGivesPermissionFifteen) {
    state.iolDataStorage.ManualControlAllowed = 3;
    StdoutCapture out;
    EXPECT_TRUE(run({robotState(1, 1, 24, 1)}));
    EXPECT_EQ(permission(), 15);
    EXPECT_EQ(state.URrobotModeDataPtr.ProgramRunning, 1);
    const std::string text = printedLine(out);
    EXPECT_EQ(text.rfind("readRobotState30002  ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 3), " 1\n") << text;
}

TEST_F(ReaderTest, ReadsOutsideTheWindowOrTooShortArePassedOver) {
    // First read 60 ms after the start: passed over although it would decode.
    clock.steps = {0ms, 60ms, 100ms};
    EXPECT_FALSE(run({robotState(1, 1, 24, 1), robotState(1, 0, 12, 1)}));
    EXPECT_EQ(permission(), 1 + 8);
    EXPECT_EQ(state.URrobotModeDataPtr.ToolOutputVoltage, 12);

    // Nine bytes in the window: passed over without touching the permission.
    state.iolDataStorage.ManualControlAllowed = 5;
    clock.steps = {0ms, 100ms, 100ms};
    EXPECT_TRUE(run({Bytes(9, 0), robotState(1, 1, 24, 1)}));
    EXPECT_EQ(permissionsSeen, (std::vector<uint8_t>{5, 5, 5}));
    EXPECT_EQ(permission(), 15);
}

TEST_F(ReaderTest, MessageThatFailsToDecodeSetsPermissionZeroAndTheReaderGoesOn) {
    state.iolDataStorage.ManualControlAllowed = 15;
    Bytes otherType = robotState(1, 1, 24, 1);
    otherType[4] = 20;
    EXPECT_TRUE(run({robotState(0, 0, 0, 0, false), otherType, robotState(1, 1, 24, 1)}));
    // At the start, before the first decode, after the message without tool
    // mode, after the message of another type.
    EXPECT_EQ(permissionsSeen, (std::vector<uint8_t>{15, 15, 0, 0}));
    EXPECT_EQ(permission(), 15);
}

TEST_F(ReaderTest, UnreachableOrFailingControllerIsReportedAfterFiveSeconds) {
    struct Case {
        const char* name;
        std::vector<Item> items;  // empty: nothing listening
        uint8_t programRunning;
    };
    const Case cases[] = {
        {"connection closed", {Close{}}, 3},
        {"silent controller", {Bytes(9, 0)}, 3},
        {"nothing listening", {}, 2},  // last: it closes the listener
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.sleeps.clear();
        state.iolDataStorage.ManualControlAllowed = 15;
        StdoutCapture out;
        bool result = true;
        if (c.items.empty()) {
            listener.reset();  // nobody accepts any more
            result = readRobotState30002(state, options, clock);
        } else {
            result = run(c.items);
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(state.URrobotModeDataPtr.ProgramRunning, c.programRunning);
        EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::nanoseconds>{5s}));
        EXPECT_EQ(permission(), 15);  // unchanged
        const std::string text = printedLine(out);
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.substr(text.size() - 3), " " + std::to_string(c.programRunning) + "\n") << text;
    }
}

TEST_F(ReaderTest, SilenceIsReadOnUntilTheLimitButAClosedConnectionEndsTheReadAtOnce) {
    // The reader looks at a silent connection in short slices and reads on after
    // each one that ran out; any other failure ends the read.
    options.readTimeLimit = 2s;
    const struct {
        const char* fault;
        Item item;
        bool waitsTheLimit;
    } cases[] = {
        {"a slice that ran out taken for a failed read", Bytes(9, 0), true},
        {"a closed connection read on like a silent one", Close{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        StdoutCapture out;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(run({c.item}));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(state.URrobotModeDataPtr.ProgramRunning, krelioTypes::PROGRAM_RUNNING_READ_FAILED);
        if (c.waitsTheLimit) {
            EXPECT_GE(took, 1900ms);
        } else {
            EXPECT_LT(took, 1s);
        }
    }
}

TEST_F(ReaderTest, OneRunAtATime) {
    options.readTimeLimit = 5s;
    RobotStateReader reader(state, options, realClock());
    // The controller accepts and stays silent: the first run keeps reading.
    net::AcceptResult accepted;
    std::thread controller([&] { accepted = net::acceptClient(listener.get()); });
    StdoutCapture out;
    EXPECT_TRUE(reader.start());
    EXPECT_FALSE(reader.start());
    controller.join();
    ASSERT_FALSE(accepted.error) << accepted.error.text();
    // A stop request ends the silent read without waiting for its time limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(reader.stopWithin(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(reader.start());  // the next request starts a new run
    EXPECT_TRUE(reader.stopWithin(2s));
}

// Shutdown stops a run that waits on the controller: the run ends without its
// line, which would fall among the shutdown's own, and without taking the stop
// for a failed read or connection.
TEST_F(ReaderTest, RunThatAStopEndsPrintsNothingAndKeepsTheRecord) {
    options.readTimeLimit = 5s;
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "silent controller" : "nothing listening");
        state.URrobotModeDataPtr.ProgramRunning = 7;
        RobotStateReader reader(state, options, realClock());
        StdoutCapture out;
        if (listening) {
            net::AcceptResult accepted;
            std::thread controller([&] { accepted = net::acceptClient(listener.get()); });
            EXPECT_TRUE(reader.start());
            controller.join();
            ASSERT_FALSE(accepted.error) << accepted.error.text();
        } else {
            listener.reset();  // refused: the run waits out its pause
            EXPECT_TRUE(reader.start());
        }
        EXPECT_TRUE(reader.stopWithin(2s));
        printLine("-- stopped --");
        ASSERT_TRUE(out.waitFor("-- stopped --\n", 5s));
        EXPECT_EQ(out.text(), "-- stopped --\n");
        EXPECT_EQ(state.URrobotModeDataPtr.ProgramRunning, 7);
    }
}

}  // namespace
}  // namespace primary_interface_reader_test
