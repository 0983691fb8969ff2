#include "iolink/communication_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "iolink/block_codec.h"
#include "iolink/data_store.h"
#include "iolink/handshakes.h"
#include "scripted_client.h"
#include "unchecked_unlock.h"

using namespace gripperd;
using namespace krelioTypes;
using namespace std::chrono_literals;
using gripperd::testing::Err;
using gripperd::testing::FakeClock;
using gripperd::testing::Ok;
using gripperd::testing::ScriptedClient;
using modbus::Bytes;
using Op = ScriptedClient::Op;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace communication_thread_test {
namespace {

// Sleeps cost nothing; every sleep is recorded and may steer the test.
class SteeringClock final : public Clock {
public:
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> onSleep;
    time_point now() override { return time_point{}; }
    void sleepFor(std::chrono::nanoseconds d) override {
        sleeps.push_back(d);
        if (onSleep) onSleep();
    }
};

struct Fixture {
    Fixture() { setPortStatus(Ok({0x00, 0x20})); }
    void setPortStatus(Result<Bytes> answer) {
        client.setFallback(Op::ReadInput, DEVICE1_STATUS_ADDR, answer);
        client.setFallback(Op::Write, DEVICE1_MODE_SELECTION_ADDR, Ok({0, 1}));
    }
    DaemonState state;
    ScriptedClient client;
    SteeringClock clock;

    // Runs cycles until `cycles` heartbeats have passed, then mode 10.
    void runCycles(uint64_t cycles) {
        clock.onSleep = [this, cycles] {
            if (state.hubCommunicationThreadHeartbeat.load() >= cycles) {
                state.workingHubCommunicationMode = HUB_MODE_SHUTDOWN;
            }
        };
        iolink::runIoLinkCycles(client, state, clock);
    }
};

TEST(IoLinkThread, RestModesCauseNoTrafficAndBeatEveryHundredMilliseconds) {
    for (uint16_t mode : {uint16_t{0}, uint16_t{7}}) {
        Fixture f;
        f.state.workingHubCommunicationMode = mode;
        f.runCycles(5);
        EXPECT_TRUE(f.client.requests().empty());
        EXPECT_EQ(f.state.hubCommunicationThreadHeartbeat.load(), 6u);  // the 6th cycle sees mode 10
        ASSERT_EQ(f.clock.sleeps.size(), 5u);
        for (auto d : f.clock.sleeps) EXPECT_EQ(d, std::chrono::milliseconds(100));
    }
}

TEST(IoLinkThread, IoLinkModeRecordsPortStatusEveryCycleWithoutPause) {
    Fixture f;
    f.setPortStatus(Ok({0x81, 0x42}));  // error code 129, status 66
    // Mode 1 never sleeps: another thread ends the loop after three beats.
    f.state.workingHubCommunicationMode = HUB_MODE_IOLINK;
    std::thread stopper([&] {
        while (f.state.hubCommunicationThreadHeartbeat.load() < 3) std::this_thread::yield();
        f.state.workingHubCommunicationMode = HUB_MODE_SHUTDOWN;
    });
    iolink::runIoLinkCycles(f.client, f.state, f.clock);
    stopper.join();
    EXPECT_TRUE(f.clock.sleeps.empty());
    const auto requests = f.client.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].op, Op::ReadInput);
    EXPECT_EQ(requests[0].address, DEVICE1_STATUS_ADDR);
    EXPECT_EQ(requests[0].count, 1);
    EXPECT_EQ(f.state.iolDataStorage.IoLinkDeviceModeFlag, 0x42);
    // Mode 10 at the end overwrites the port part and the daemon flag.
    EXPECT_EQ(f.state.iolDataStorage.IoLinkDaemonAndPortStatus, 0x00FCFCFFu);
}

TEST(IoLinkThread, FailedStatusReadLooksLikeNoDevice) {
    Fixture f;
    f.setPortStatus(Err("serial: timeout"));
    f.state.workingHubCommunicationMode = HUB_MODE_IOLINK;
    std::thread stopper([&] {
        while (f.state.hubCommunicationThreadHeartbeat.load() < 2) std::this_thread::yield();
        f.state.workingHubCommunicationMode = HUB_MODE_SHUTDOWN;
    });
    ::testing::internal::CaptureStdout();
    iolink::runIoLinkCycles(f.client, f.state, f.clock);
    const std::string out = ::testing::internal::GetCapturedStdout();
    stopper.join();
    EXPECT_EQ(f.state.iolDataStorage.IoLinkDeviceModeFlag, DEVICE_STATUS_NO_DEVICE);
    // The fixed text ends in a space and the joining adds one more.
    EXPECT_NE(out.find("getPortStatus() err  serial: timeout\n"), std::string::npos) << out;
}

TEST(IoLinkThread, StoreLockTimeOutIsPrintedWithItsPrefixOnce) {
    Fixture f;
    f.state.workingHubCommunicationMode = HUB_MODE_IOLINK;
    ASSERT_TRUE(f.state.iolDataStorageLock.TryLock(std::chrono::nanoseconds(10)));  // another task holds the store
    f.client.onRequest = [&](const ScriptedClient::Request&) {
        if (f.state.hubCommunicationThreadHeartbeat.load() >= 2)
            f.state.workingHubCommunicationMode = HUB_MODE_SHUTDOWN;
    };
    ::testing::internal::CaptureStdout();
    iolink::runIoLinkCycles(f.client, f.state, f.clock);
    const std::string out = ::testing::internal::GetCapturedStdout();
    unlockUnchecked(f.state.iolDataStorageLock);
    EXPECT_NE(out.find("\niolDataStorage: lock not acquired in time\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("iolDataStorage: iolDataStorage:"), std::string::npos) << out;
}

TEST(IoLinkThread, StopRequestEndsTheThreadEvenWhenACommandSetsTheModeAgain) {
    // During shutdown a handler still running may set mode 1 or 2 over the 10;
    // the stop request of the thread's own must end it all the same.
    Fixture f;
    f.state.workingHubCommunicationMode = HUB_MODE_REST;
    std::stop_source stop;
    f.clock.onSleep = [&] {
        if (f.state.hubCommunicationThreadHeartbeat.load() >= 3) {
            stop.request_stop();
            f.state.workingHubCommunicationMode = HUB_MODE_SERIAL;
        }
    };
    ::testing::internal::CaptureStdout();
    iolink::runIoLinkCycles(f.client, f.state, f.clock, stop.get_token());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.state.hubCommunicationThreadHeartbeat.load(), 4u);
    EXPECT_EQ(f.state.iolDataStorage.IoLinkDaemonAndPortStatus & 0x00FFFFFFu, 0x00FCFCFFu);
    EXPECT_EQ(out, "communicationThread2 exit \n");
}

// A client stores block B while the thread is writing block A (same control
// word, so the control-word comparison alone would not bring B back): B must
// still reach the gripper, in the next cycle.
TEST(IoLinkThread, BlockStoredWhileThePreviousIsWrittenStillGoesOut) {
    Fixture f;
    f.setPortStatus(Ok({0x00, DEVICE_STATUS_IOLINK_RUN}));
    f.state.iolDataStorage.DeviceId = 0x020406;
    f.state.iolDataStorage.ProductId = "known";
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    f.client.setFallback(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(Bytes(34, 0)));
    IolProcessDataOutStruct a;
    a.ControlWord = 1;
    a.WorkPosition = 100;
    IolProcessDataOutStruct b = a;
    b.WorkPosition = 200;
    ASSERT_FALSE(iolink::setNewPduOutDataInIolDataStorageAsBlock(f.state.iolDataStorage, a).failed());
    f.state.workingHubCommunicationMode = HUB_MODE_IOLINK;
    std::vector<Bytes> written;
    f.client.onRequest = [&](const ScriptedClient::Request& r) {
        if (r.op == Op::Write && r.address == DEVICE1_PD_OUT_ADDR) {
            written.push_back(r.data);
            if (written.size() == 1) {
                ASSERT_FALSE(iolink::setNewPduOutDataInIolDataStorageAsBlock(f.state.iolDataStorage, b).failed());
            }
        }
        if (written.size() == 2 || f.state.hubCommunicationThreadHeartbeat.load() > 20) {
            f.state.workingHubCommunicationMode = HUB_MODE_SHUTDOWN;
        }
    };
    ::testing::internal::CaptureStdout();
    iolink::runIoLinkCycles(f.client, f.state, f.clock);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_EQ(written.size(), 2u) << "the block stored during the write was lost";
    const auto bytesOf = [](const IolProcessDataOutStruct& block) {
        const auto encoded = iolink::encodeProcessDataOut(block);
        return Bytes(encoded.begin(), encoded.end());
    };
    EXPECT_EQ(written[0], bytesOf(a));
    EXPECT_EQ(written[1], bytesOf(b));
    EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 0);
}

// A gateway in front of a device that answers `answerAfter` after each request
// on a fake clock: the ISDU requests come back done (or ready, for a clear), and
// the device takes over an output block (data ok set with control word 1, the
// motor on with device mode 3; data ok clear with control word 0). Every Modbus
// exchange costs 10 ms of the clock. The port is in handshake wait at the first
// status read and runs from then on.
class IoLinkDeviceOnClock {
public:
    std::chrono::milliseconds answerAfter{20};
    bool motorNeverOn = false;
    bool dataOkNeverSet = false;
    bool dataOkNeverCleared = false;
    std::set<size_t> refusedWrites;  // writes to 4100 (the first is 1) answered with an error and not taken

    struct Written {
        Clock::time_point at;
        IolProcessDataOutStruct block;
        bool refused;
    };
    std::vector<Clock::time_point> statusReads;  // one per cycle in IO-Link mode
    std::vector<Written> blocks;                 // the writes to 4100

    // Cycles in IO-Link mode until `cycles` heartbeats have passed, then mode 10;
    // returns what the thread printed.
    std::string runCycles(uint64_t cycles) {
        state.workingHubCommunicationMode = HUB_MODE_IOLINK;
        client.onRequest = [this, cycles](const ScriptedClient::Request& r) {
            answer(r);
            if (state.hubCommunicationThreadHeartbeat.load() >= cycles || clock.now() > Clock::time_point{} + 60s) {
                state.workingHubCommunicationMode = HUB_MODE_SHUTDOWN;  // seen at the top of the next cycle
            }
        };
        ::testing::internal::CaptureStdout();
        iolink::runIoLinkCycles(client, state, clock);
        return ::testing::internal::GetCapturedStdout();
    }
    // The blocks written before the cycle that began with status read `cycle` (from 1).
    std::vector<IolProcessDataOutStruct> blocksBefore(size_t cycle) const {
        std::vector<IolProcessDataOutStruct> out;
        for (const Written& w : blocks) {
            if (cycle > statusReads.size() || w.at < statusReads[cycle - 1]) out.push_back(w.block);
        }
        return out;
    }
    // The writes to 4100 in the cycle that began with status read `cycle` (from 1).
    std::vector<Written> writesIn(size_t cycle) const {
        std::vector<Written> out;
        for (const Written& w : blocks) {
            if (w.at > statusReads.at(cycle - 1) && (cycle == statusReads.size() || w.at < statusReads[cycle])) {
                out.push_back(w);
            }
        }
        return out;
    }
    // The block the gateway holds: the last write it took.
    const IolProcessDataOutStruct& held() const { return out_; }

    DaemonState state;
    ScriptedClient client;
    FakeClock clock;

private:
    using Request = ScriptedClient::Request;

    void answer(const Request& r) {
        clock.advance(10ms);
        const Clock::time_point now = clock.now();
        if (r.op == Op::Write) {
            if (r.address == DEVICE1_ISDU_REQUEST_ADDR) {
                isduOpcode_ = r.data.at(0);
                isduIndex_ = static_cast<uint16_t>(r.data.at(2) << 8 | r.data.at(3));
                isduAt_ = now;
            } else if (r.address == DEVICE1_PD_OUT_ADDR) {
                const IolProcessDataOutStruct block = iolink::decodeProcessDataOut(r.data).value();
                const bool refused = refusedWrites.contains(blocks.size() + 1);
                blocks.push_back({now, block, refused});
                if (refused) {
                    client.setFallback(r.op, r.address, Err("serial: timeout"));
                    return;
                }
                out_ = block;
                outAt_ = now;
            }
            client.setFallback(r.op, r.address, Ok({}));
            return;
        }
        switch (r.address) {
            case DEVICE1_STATUS_ADDR:
                statusReads.push_back(now);
                client.setFallback(r.op, r.address, Ok({0, statusReads.size() == 1 ? uint8_t{65} : uint8_t{66}}));
                break;
            case DEVICE1_ISDU_RESPONSE_HEADER_ADDR: {
                const bool answered = now - isduAt_ >= answerAfter;
                const uint8_t status = !answered                                  ? ISDU_RESPONSE_STATUS_PROCESSING
                                       : isduOpcode_ == ISDU_REQUEST_OPCODE_CLEAR ? ISDU_RESPONSE_STATUS_READY
                                                                                  : ISDU_RESPONSE_STATUS_DONE;
                client.setFallback(r.op, r.address,
                                   Ok({isduOpcode_, 0, static_cast<uint8_t>(isduIndex_ >> 8),
                                       static_cast<uint8_t>(isduIndex_), 0, status, 0, 0}));
                break;
            }
            case DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR: {
                Bytes block(240, 0);
                if (isduIndex_ == ISDU_REQUEST_INDEX_19) {
                    const std::string text = "SLOW-GRIPPER";
                    std::copy(text.begin(), text.end(), block.begin() + 8);
                } else {
                    const uint8_t ids[] = {0x01, 0x23, 0x02, 0x04, 0x06};  // vendor 0x0123, device 0x020406
                    std::copy(std::begin(ids), std::end(ids), block.begin() + 15);
                }
                client.setFallback(r.op, r.address, Ok(block));
                break;
            }
            case DEVICE1_INFO_ADDR: {
                Bytes block(100, 0);
                const uint8_t id[] = {0x04, 0x06, 0x00, 0x02};
                std::copy(std::begin(id), std::end(id), block.begin() + 32);
                client.setFallback(r.op, r.address, Ok(block));
                break;
            }
            case DEVICE1_PD_IN_ADDR: {
                if (now - outAt_ >= answerAfter) takeOver();
                Bytes block(34, 0);
                const uint16_t word =
                    (dataOk_ ? STATUSWORD_BITMASK_DATA_OK : 0) | (motorOn_ ? STATUSWORD_BITMASK_MOTOR_ON : 0);
                block[2] = static_cast<uint8_t>(word >> 8);
                block[3] = static_cast<uint8_t>(word);
                client.setFallback(r.op, r.address, Ok(block));
                break;
            }
            case DEVICE1_PD_OUT_ADDR: {
                const auto bytes = iolink::encodeProcessDataOut(out_);
                client.setFallback(r.op, r.address, Ok(Bytes(bytes.begin(), bytes.end())));
                break;
            }
        }
    }
    void takeOver() {
        if (out_.ControlWord == 1) {
            if (!dataOkNeverSet) dataOk_ = true;
            if (out_.DeviceMode == IOL_DEVICE_MODE_MOTOR_ON && !motorNeverOn) motorOn_ = true;
        } else if (!dataOkNeverCleared) {
            dataOk_ = false;
        }
    }

    uint8_t isduOpcode_ = 0;
    uint16_t isduIndex_ = 0;
    Clock::time_point isduAt_{};
    IolProcessDataOutStruct out_;
    Clock::time_point outAt_{};
    bool dataOk_ = false;
    bool motorOn_ = false;
};

// Every block with control word 1 is followed by one with 0 before the next 1,
// and the last block written carries 0.
void expectEveryOneTakenBack(const std::vector<IolProcessDataOutStruct>& blocks) {
    ASSERT_FALSE(blocks.empty());
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_FALSE(blocks[i - 1].ControlWord == 1 && blocks[i].ControlWord == 1)
            << "writes " << i - 1 << " and " << i << " both carry control word 1";
    }
    EXPECT_EQ(blocks.back().ControlWord, 0) << "the gateway is left holding control word 1";
}

// A handshake that gives up after a block with control word 1 takes the 1 back,
// so that the run state that follows keeps the defaults on the gateway and in
// the store instead of writing the (all-zero) waiting block over them.
TEST(IoLinkThread, HandshakeThatGivesUpLeavesControlWordZeroAndTheDefaults) {
    struct Case {
        const char* name;
        bool motorNeverOn, dataOkNeverSet, dataOkNeverCleared;
    };
    const Case cases[] = {
        {"motor on never confirmed", true, false, false},
        {"data ok never set", false, true, false},
        {"data ok never cleared", false, false, true},
    };
    const IolProcessDataOutStruct defaults = iolink::defaultProcessDataOut(0x020406);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IoLinkDeviceOnClock d;
        d.motorNeverOn = c.motorNeverOn;
        d.dataOkNeverSet = c.dataOkNeverSet;
        d.dataOkNeverCleared = c.dataOkNeverCleared;
        (void)d.runCycles(2);  // bring-up in status 65, then one cycle in status 66
        ASSERT_EQ(d.statusReads.size(), 2u);
        const auto bringUp = d.blocksBefore(2);
        expectEveryOneTakenBack(bringUp);
        EXPECT_EQ(bringUp.back().DeviceMode, defaults.DeviceMode) << "the default block went out";
        EXPECT_EQ(d.blocks.size(), bringUp.size()) << "the run cycle wrote a block";
        const IolDataStorageStruct& s = d.state.iolDataStorage;
        EXPECT_EQ(s.ControlWord, 0);
        EXPECT_EQ(s.DeviceMode, defaults.DeviceMode);
        EXPECT_EQ(s.GripForce, defaults.GripForce);
        EXPECT_EQ(s.WorkPosition, defaults.WorkPosition);
        const Result<bool> waits = iolink::getNewPduOutDataFlag(d.state.iolDataStorage);
        EXPECT_TRUE(waits.ok() && !waits.value) << waits.error.text();
    }
}

// A take-back of control word 1 whose write fails leaves the 1 on the gateway
// and in the store. The thread writes the same block with 0 again in the next
// cycle in the run state, before anything else, until a write of it goes
// through: the gateway and the store end agreeing on the defaults with 0, and no
// client block that waits (the all-zero one here) goes over them. A block
// written after the failed take-back settles it as well.
TEST(IoLinkThread, TakeBackThatFailedIsWrittenAgainInTheNextRunCycle) {
    struct Case {
        const char* name;
        bool motorNeverOn, dataOkNeverSet;
        std::set<size_t> refusedWrites;
        size_t runCyclesWriting;  // run cycles (after the bring-up) that write the take-back again
    };
    const Case cases[] = {
        // Motor on (0, 1, 0), the defaults with 1, their take-back with 0 refused.
        {"take-back refused", false, true, {5}, 1},
        {"take-back and its first repeat refused", false, true, {5, 6}, 2},
        // The motor's take-back refused, then the defaults go out and are taken
        // over: nothing is owed any more.
        {"take-back refused before the defaults", true, false, {3}, 0},
    };
    IolProcessDataOutStruct defaultsTaken = iolink::defaultProcessDataOut(0x020406);
    defaultsTaken.ControlWord = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IoLinkDeviceOnClock d;
        d.motorNeverOn = c.motorNeverOn;
        d.dataOkNeverSet = c.dataOkNeverSet;
        d.refusedWrites = c.refusedWrites;
        const size_t cycles = 2 + c.runCyclesWriting;  // the bring-up, the writing cycles, one more
        (void)d.runCycles(cycles);
        ASSERT_EQ(d.statusReads.size(), cycles);
        for (size_t cycle = 2; cycle <= cycles; ++cycle) {
            SCOPED_TRACE(cycle);
            const auto writes = d.writesIn(cycle);
            if (cycle < cycles) {
                ASSERT_EQ(writes.size(), 1u);
                EXPECT_EQ(writes[0].block, defaultsTaken);
            } else {
                EXPECT_TRUE(writes.empty()) << "a block written when nothing was owed";
            }
        }
        EXPECT_EQ(d.held(), defaultsTaken);
        const Result<IolProcessDataOutStruct> stored = iolink::getIOLinkProcessDataOut(d.state.iolDataStorage);
        ASSERT_TRUE(stored.ok()) << stored.error.text();
        EXPECT_EQ(stored.value, defaultsTaken) << "the store and the gateway disagree";
        const Result<bool> waits = iolink::getNewPduOutDataFlag(d.state.iolDataStorage);
        EXPECT_TRUE(waits.ok() && !waits.value) << waits.error.text();
    }
}

// A device that answers each of the bring-up's waits just inside its own bound
// would hold the step past the supervisor's 4 s; the step's budget ends it in
// time, the 1 written last is taken back and the next cycle beats. A device that
// answers at once brings the port up as ever, well inside the budget.
TEST(IoLinkThread, BringUpStepEndsWithinItsTimeBudgetWhenTheDeviceIsSlow) {
    struct Case {
        const char* name;
        std::chrono::milliseconds answerAfter;
        bool budgetRunsOut;
    };
    const Case cases[] = {
        {"device answers at once", 20ms, false},
        {"device answers each wait at 490 ms", 490ms, true},
    };
    static_assert(IOL_STEP_TIME_BUDGET + IOL_HANDSHAKE_POLL_TIME_LIMIT < 4s, "inside the supervisor's period");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IoLinkDeviceOnClock d;
        d.answerAfter = c.answerAfter;
        const std::string out = d.runCycles(2);
        ASSERT_EQ(d.statusReads.size(), 2u) << "the next cycle was not reached";
        EXPECT_EQ(d.state.hubCommunicationThreadHeartbeat.load(), 3u);
        const auto step = d.statusReads[1] - d.statusReads[0];
        EXPECT_LE(step, IOL_STEP_TIME_BUDGET + IOL_HANDSHAKE_POLL_TIME_LIMIT)
            << std::chrono::duration_cast<std::chrono::milliseconds>(step).count() << " ms";
        const auto bringUp = d.blocksBefore(2);
        expectEveryOneTakenBack(bringUp);
        const std::string line = "setIoLinkDeviceMode() step ran out of its time budget of 2500 ms in port status 65\n";
        const size_t at = out.find(line);
        if (c.budgetRunsOut) {
            EXPECT_NE(at, std::string::npos) << out;
            EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "told more than once: " << out;
            EXPECT_GE(step, IOL_STEP_TIME_BUDGET) << "the budget ended the step, not the device";
        } else {
            EXPECT_EQ(at, std::string::npos) << out;
            // Motor on (0, 1, 0), then the defaults (1, 0), all confirmed.
            ASSERT_EQ(bringUp.size(), 5u);
            const uint16_t words[] = {0, 1, 0, 1, 0};
            for (size_t i = 0; i < 5; ++i) EXPECT_EQ(bringUp[i].ControlWord, words[i]) << i;
            EXPECT_EQ(d.state.iolDataStorage.DeviceMode, 62);
            EXPECT_EQ(d.state.iolDataStorage.WorkPosition, 4000);
        }
        EXPECT_EQ(d.state.iolDataStorage.DeviceId, 0x020406u) << "the identity came inside the budget";
    }
}

}  // namespace
}  // namespace communication_thread_test
