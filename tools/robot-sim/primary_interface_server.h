#pragma once
// The controller's primary client interface as the daemon meets it: a TCP server that
// sends every connected client one robot-state message (robot_state_message.h) per
// period, the first one right after accept.
//
// One thread of its own, polling the listener, the clients and a wake-up descriptor.
// Every public member is thread-safe and takes effect at once, for clients already
// connected too. Each message goes out in one send (joined ones share one), so a reader
// gets it whole in one read; a client whose socket buffer is full misses that send, and
// one that took only part of a send is closed, since its stream no longer makes sense.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "robot_state_message.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::robotsim {

struct ServerOptions {
    std::string host = "127.0.0.1";  // IPv4 address to listen on
    uint16_t port = 30002;           // 0: any free port (see port())
    std::chrono::milliseconds period{100};
    RobotValues values;
    // Lines about clients coming and going, called on the server's thread with no lock held.
    std::function<void(const std::string&)> onEvent;
};

struct ServerCounters {
    uint64_t connectionsAccepted = 0;
    uint64_t messagesSent = 0;  // whole sends, counted per client, raw ones included (joined messages count once)
};

class PrimaryInterfaceServer {
public:
    static Result<std::unique_ptr<PrimaryInterfaceServer>> start(ServerOptions options = {});
    ~PrimaryInterfaceServer();  // stop()
    PrimaryInterfaceServer(const PrimaryInterfaceServer&) = delete;
    PrimaryInterfaceServer& operator=(const PrimaryInterfaceServer&) = delete;

    // Ends the thread and closes the listener and every client; returns within
    // milliseconds, since nothing on the thread blocks. Further calls do nothing.
    void stop();

    uint16_t port() const { return port_; }

    RobotValues values() const;
    void setValues(const RobotValues& values);
    // Changes some fields under the lock, so two callers changing different fields
    // do not undo each other.
    void updateValues(const std::function<void(RobotValues&)>& change);

    BehaviourSetting behaviour() const;
    void setBehaviour(const BehaviourSetting& behaviour);
    void setBehaviour(Behaviour kind) { setBehaviour(BehaviourSetting{.kind = kind}); }

    std::chrono::milliseconds period() const;
    // A client's next message is due one new period after its last one.
    void setPeriod(std::chrono::milliseconds period);

    // Sends `bytes` once, in one send, to every client accepted by then, whatever the
    // behaviour (under silence a client gets exactly these bytes).
    void rawMessage(std::vector<uint8_t> bytes);

    ServerCounters counters() const;
    size_t clientCount() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        UniqueFd fd;
        std::string peer;
        std::optional<Clock::time_point> lastSent;
        uint64_t sends = 0;  // sends made (or missed), which a mixed behaviour alternates by
    };

    explicit PrimaryInterfaceServer(ServerOptions options);
    Error listen();
    void run(const std::stop_token& stop);
    void wake() const;
    // On the server's thread with mu_ held; `events` collects lines for onEvent.
    void acceptClients(std::vector<std::string>& events);
    void serviceClient(Client& client, short revents, std::vector<std::string>& events);
    void sendDue(Clock::time_point now, std::vector<std::string>& events);
    void sendWhole(Client& client, const std::vector<uint8_t>& bytes, std::vector<std::string>& events);
    int pollTimeoutMs(Clock::time_point now) const;

    ServerOptions options_;
    uint16_t port_ = 0;
    UniqueFd listener_;
    UniqueFd wakeFd_;
    const Clock::time_point started_ = Clock::now();

    mutable std::mutex mu_;
    RobotValues values_;
    BehaviourSetting behaviour_;
    std::chrono::milliseconds period_;
    std::vector<std::vector<uint8_t>> rawQueue_;
    ServerCounters counters_;
    std::vector<Client> clients_;

    std::mutex stopMu_;  // stop() may come from several threads at once
    std::jthread thread_;
};

}  // namespace gripperd::robotsim
