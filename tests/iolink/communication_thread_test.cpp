#include "iolink/communication_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "iolink/block_codec.h"
#include "iolink/data_store.h"
#include "scripted_client.h"

using namespace gripperd;
using namespace krelioTypes;
using gripperd::testing::Err;
using gripperd::testing::Ok;
using gripperd::testing::ScriptedClient;
using modbus::Bytes;
using Op = ScriptedClient::Op;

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
    f.state.iolDataStorageLock.Unlock();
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

}  // namespace
