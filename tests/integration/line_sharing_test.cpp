// The RS485 line carries one exchange at a time: the shared link and private
// links on the same device, used from several threads at once, must never let
// two requests overlap on the simulated module.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gripper_sim.h"
#include "modbus/client.h"
#include "modbus/rtu_client_handler.h"
#include "punctual_simulator.h"
#include "util/fair_lock.h"

using namespace gripperd;

namespace {

// The daemon's own links, with its 50 ms read limit: a reply later than that is a
// failed exchange, and a late one can meet the next request on the line. Only the
// simulator's own record can say whether it was late; if it was not, a failure or
// a collision is the links' fault.
void sharedAndPrivateLinksOnOneLine(sim::testing::SimWatch& watch) {
    sim::SimOptions options;
    options.lineProbe = true;  // the links write each request whole
    auto started = sim::GripperSim::start(options);
    ASSERT_TRUE(started.ok()) << started.error.text();
    auto& simulator = *started.value;
    auto record = watch.watch(simulator);
    KeyedFairLocks lineLocks;
    const std::string path = simulator.slavePath();
    const modbus::LinkSettings settings = modbus::daemonLinkSettings(path);
    ASSERT_EQ(settings.Timeout, sim::testing::kMasterReadLimit);
    auto shared = std::make_shared<modbus::RTUClientHandler>(settings, lineLocks.get(path));
    ASSERT_FALSE(shared->Connect().failed());

    std::atomic<int> failures{0};
    std::atomic<int> exchanges{0};
    auto work = [&](modbus::RTUClientHandler& link, uint16_t word) {
        modbus::client client(link);
        const uint8_t value[4] = {0, static_cast<uint8_t>(word), 0, 0};
        for (int i = 0; i < 40; ++i) {
            if (!client.ReadInputRegisters_K1(514, 1).ok()) ++failures;
            if (!client.WriteMultipleRegisters_K1(4096, 2, value).ok()) ++failures;
            if (!client.ReadHoldingRegisters_K1(4096, 2).ok()) ++failures;
            exchanges += 3;
        }
    };
    std::vector<std::thread> threads;
    for (uint16_t t = 0; t < 2; ++t) threads.emplace_back([&, t] { work(*shared, t); });
    for (uint16_t t = 2; t < 4; ++t) {
        threads.emplace_back([&, t] {
            modbus::RTUClientHandler own(settings, lineLocks.get(path));
            ASSERT_FALSE(own.Connect().failed());
            work(own, t);
            (void)own.Close();
        });
    }
    for (auto& t : threads) t.join();
    (void)shared->Close();

    EXPECT_EQ(exchanges.load(), 480);
    EXPECT_EQ(failures.load(), 0);
    const auto counters = simulator.counters();
    EXPECT_EQ(counters.collisions, 0u);
    EXPECT_EQ(counters.bytesDuringReply, 0u);
    EXPECT_GE(counters.requests, 480u);
}

TEST(LineSharing, SharedAndPrivateLinksNeverCollide) {
    sim::testing::expectUnlessSimulatorLate(sharedAndPrivateLinksOnOneLine);
}

}  // namespace
