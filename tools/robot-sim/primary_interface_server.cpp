/*
 * Serves robot-state messages over TCP from one private thread that polls a wake-up eventfd, the
 * listener and every client. start() binds the listener, makes the eventfd and only then starts
 * the thread. The public setters change shared state under mu_ and write the eventfd, so the loop
 * wakes and works out its timing again. Each round of the loop does the following under mu_: it
 * applies closeConnection, flushes queued raw messages, sends the messages that are due, drops
 * closed clients and builds the poll list. It then polls without the lock, services clients,
 * accepts new ones and hands the collected event lines to onEvent with no lock held.
 */
#include "primary_interface_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace gripperd::robotsim {

namespace {

// The buffer starts as "?" so that a failed conversion still gives a printable name, followed by
// the port in host order.
std::string peerName(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// EINTR counts as "try later" too: callers just return, and the next poll round tries again.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

PrimaryInterfaceServer::PrimaryInterfaceServer(ServerOptions options)
    : options_(std::move(options)), values_(options_.values), period_(options_.period) {}

Result<std::unique_ptr<PrimaryInterfaceServer>> PrimaryInterfaceServer::start(ServerOptions options) {
    using Started = std::unique_ptr<PrimaryInterfaceServer>;
    // Uses new because the constructor is private and make_unique cannot reach it.
    Started server(new PrimaryInterfaceServer(std::move(options)));
    if (Error e = server->listen()) return fail<Started>(e.text());
    // The eventfd is non-blocking, so wake() never stalls a setter, and run() empties the counter
    // with a single read.
    server->wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!server->wakeFd_.valid()) return fail<Started>("eventfd: " + errnoText(errno));
    // The thread starts last, once both descriptors are valid. The destructor joins it through
    // stop() before any member is destroyed, so the raw pointer stays valid.
    server->thread_ = std::jthread([raw = server.get()](std::stop_token stop) { raw->run(stop); });
    return {std::move(server), {}};
}

PrimaryInterfaceServer::~PrimaryInterfaceServer() { stop(); }

Error PrimaryInterfaceServer::listen() {
    const std::string where = options_.host + ":" + std::to_string(options_.port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.host.c_str(), &address.sin_addr) != 1) {
        return Error("not an IPv4 address: " + options_.host);
    }
    // The listener is non-blocking, so acceptClients can loop until accept4 has nothing left to
    // hand out.
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_.valid()) return Error("socket: " + errnoText(errno));
    // A restarted simulator must get its port back while the last run's connections
    // still linger in TIME_WAIT.
    const int on = 1;
    if (setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        return Error("SO_REUSEADDR: " + errnoText(errno));
    }
    if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listener_.get(), 16) < 0) {
        return Error(where + ": " + errnoText(errno));
    }
    socklen_t size = sizeof address;
    // Reads back the bound address so that port 0 becomes the port the kernel picked, which port()
    // then reports.
    if (getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) < 0) {
        return Error("getsockname: " + errnoText(errno));
    }
    port_ = ntohs(address.sin_port);
    return {};
}

// stopMu_ serialises callers, and a second caller finds the thread no longer joinable. wake() is
// needed because poll may be waiting with no timeout. The join comes before mu_ is taken, since
// the thread locks mu_ itself.
void PrimaryInterfaceServer::stop() {
    std::lock_guard stopLock(stopMu_);
    if (thread_.joinable()) {
        thread_.request_stop();
        wake();
        thread_.join();
    }
    // After the join no other thread touches clients_. Clearing it closes each client's descriptor
    // through UniqueFd.
    std::lock_guard lock(mu_);
    clients_.clear();
    listener_.reset();
}

// The result is ignored: if the counter cannot grow, it is already non-zero and poll will see
// POLLIN anyway.
void PrimaryInterfaceServer::wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_.get(), &one, sizeof one);
}

// ---- settings ----------------------------------------------------------------------

RobotValues PrimaryInterfaceServer::values() const {
    std::lock_guard lock(mu_);
    return values_;
}

// Values only change message content, not timing, so neither this nor updateValues wakes the loop;
// the new values go out with the next due send.
void PrimaryInterfaceServer::setValues(const RobotValues& values) {
    updateValues([&](RobotValues& v) { v = values; });
}

void PrimaryInterfaceServer::updateValues(const std::function<void(RobotValues&)>& change) {
    std::lock_guard lock(mu_);
    change(values_);
}

BehaviourSetting PrimaryInterfaceServer::behaviour() const {
    std::lock_guard lock(mu_);
    return behaviour_;
}

void PrimaryInterfaceServer::setBehaviour(const BehaviourSetting& behaviour) {
    {
        std::lock_guard lock(mu_);
        behaviour_ = behaviour;
    }
    // Waking makes a new behaviour act at once: closeConnection closes clients, silence switches
    // to an unbounded wait, and leaving silence makes the loop work out due times again.
    wake();
}

std::chrono::milliseconds PrimaryInterfaceServer::period() const {
    std::lock_guard lock(mu_);
    return period_;
}

void PrimaryInterfaceServer::setPeriod(std::chrono::milliseconds period) {
    {
        std::lock_guard lock(mu_);
        // Clamped to at least 1 ms, so 0 ms becomes 1 ms; the wake makes the loop recompute its
        // poll timeout with the new period.
        period_ = std::max(period, std::chrono::milliseconds(1));
    }
    wake();
}

void PrimaryInterfaceServer::rawMessage(std::vector<uint8_t> bytes) {
    {
        std::lock_guard lock(mu_);
        // Sent by the thread on its next round to the clients it has then, and before any due
        // robot-state message.
        rawQueue_.push_back(std::move(bytes));
    }
    wake();
}

ServerCounters PrimaryInterfaceServer::counters() const {
    std::lock_guard lock(mu_);
    return counters_;
}

size_t PrimaryInterfaceServer::clientCount() const {
    std::lock_guard lock(mu_);
    return clients_.size();
}

// ---- the server's thread -----------------------------------------------------------

void PrimaryInterfaceServer::run(const std::stop_token& stop) {
    // Lines are collected while mu_ is held and passed to onEvent only after unlocking, so a
    // callback that calls counters() or values() does not deadlock.
    std::vector<std::string> events;
    auto report = [&] {
        if (options_.onEvent) {
            for (const std::string& line : events) options_.onEvent(line);
        }
        events.clear();
    };
    // Closed clients are only marked by a reset descriptor and removed here, at points where no
    // loop holds indexes into clients_.
    auto dropClosed = [&] { std::erase_if(clients_, [](const Client& c) { return !c.fd.valid(); }); };

    while (!stop.stop_requested()) {
        // Slot 0 is the wakeFd, slot 1 the listener, and slots 2 and up are the clients in
        // clients_ order.
        std::vector<pollfd> fds{{wakeFd_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        int timeoutMs = -1;
        {
            std::lock_guard lock(mu_);
            // This is checked on every round, so while the behaviour stays closeConnection no
            // client survives.
            if (behaviour_.kind == Behaviour::closeConnection) {
                for (Client& client : clients_) {
                    events.push_back("client " + client.peer + " closed (behaviour close)");
                    client.fd.reset();
                }
            }
            for (const auto& bytes : rawQueue_) {
                for (Client& client : clients_) {
                    if (client.fd.valid()) sendWhole(client, bytes, events);
                }
            }
            rawQueue_.clear();
            sendDue(Clock::now(), events);
            dropClosed();
            // The timeout is computed after dropClosed, so clients that were just closed do not
            // count towards it.
            timeoutMs = pollTimeoutMs(Clock::now());
            for (const Client& client : clients_) fds.push_back({client.fd.get(), POLLIN, 0});
        }
        report();

        // EINTR just starts a new round; any other poll error ends the thread, and the clients
        // stay until stop().
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            // Reading resets the eventfd counter to zero, so the next poll blocks again.
            [[maybe_unused]] ssize_t n = read(wakeFd_.get(), &count, sizeof count);
        }
        {
            // Only this thread changes clients_, so they still match fds[2...].
            std::lock_guard lock(mu_);
            // Clients are serviced before accepting, because accepting appends to clients_ and the
            // revents must still line up with the clients they were polled for.
            for (size_t i = 2; i < fds.size(); ++i) serviceClient(clients_[i - 2], fds[i].revents, events);
            dropClosed();
            if (fds[1].revents & POLLIN) acceptClients(events);
        }
        report();
    }
}

// Loops until accept4 fails, normally with EAGAIN once the backlog is empty. Any other failure
// also just ends this round. Under closeConnection the new descriptor is counted and then closed
// as fd goes out of scope.
void PrimaryInterfaceServer::acceptClients(std::vector<std::string>& events) {
    for (;;) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        UniqueFd fd(
            accept4(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) return;  // no more waiting (or the client gave up meanwhile)
        ++counters_.connectionsAccepted;
        const std::string peer = peerName(address);
        if (behaviour_.kind == Behaviour::closeConnection) {
            events.push_back("client " + peer + " accepted and closed (behaviour close)");
            continue;
        }
        events.push_back("client " + peer + " connected");
        // An empty lastSent makes the client due at once, so its first message goes out on the
        // next round.
        clients_.push_back(Client{std::move(fd), peer, std::nullopt});
    }
}

void PrimaryInterfaceServer::serviceClient(Client& client, short revents, std::vector<std::string>& events) {
    // POLLHUP and POLLERR also lead to a recv, which returns 0 or an error, and the client is then
    // closed.
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    // What a client sends is read and dropped: the simulator runs no scripts.
    char buffer[4096];
    const ssize_t n = recv(client.fd.get(), buffer, sizeof buffer, 0);
    // Incoming data is discarded; only end of stream or a hard error closes the client.
    if (n > 0 || (n < 0 && wouldBlock(errno))) return;
    events.push_back("client " + client.peer + (n == 0 ? " closed the connection" : " gone: " + errnoText(errno)));
    client.fd.reset();
}

void PrimaryInterfaceServer::sendDue(Clock::time_point now, std::vector<std::string>& events) {
    if (behaviour_.kind == Behaviour::silence || behaviour_.kind == Behaviour::closeConnection) return;
    // The timestamp is milliseconds since the server was created.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_);
    for (Client& client : clients_) {
        // A client is due if it has never been sent anything, or once lastSent plus period is at
        // or before now. For example, with a period of 100 ms and a last send at t = 1000 ms, it
        // is due from t = 1100 ms.
        if (!client.fd.valid() || (client.lastSent && *client.lastSent + period_ > now)) continue;
        // Also after a miss: a client that does not read is not hammered.
        client.lastSent = now;
        // sends++ hands over the current count and then advances it, even for a missed send, so
        // mixed behaviours alternate per client.
        sendWhole(client, robotStateSend(values_, behaviour_, static_cast<uint64_t>(ms.count()), client.sends++),
                  events);
    }
}

void PrimaryInterfaceServer::sendWhole(Client& client, const std::vector<uint8_t>& bytes,
                                       std::vector<std::string>& events) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT keeps the thread from blocking.
    const ssize_t n = send(client.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(bytes.size())) {
        ++counters_.messagesSent;
        return;
    }
    if (n < 0 && wouldBlock(errno)) return;  // its buffer is full: this message is missed
    events.push_back("client " + client.peer +
                     (n < 0 ? " gone: " + errnoText(errno)
                            : " closed: it took only " + std::to_string(n) + " of " + std::to_string(bytes.size()) +
                                  " bytes of a message"));
    client.fd.reset();
}

int PrimaryInterfaceServer::pollTimeoutMs(Clock::time_point now) const {
    // -1 lets poll wait until a wake-up or socket activity.
    if (behaviour_.kind == Behaviour::silence || behaviour_.kind == Behaviour::closeConnection) return -1;
    std::optional<Clock::duration> soonest;
    for (const Client& client : clients_) {
        // A client never sent anything has zero left, and an overdue one has a negative value. For
        // example, with a period of 100 ms and the last send 30 ms ago, 70 ms remain.
        const Clock::duration left = client.lastSent ? *client.lastSent + period_ - now : Clock::duration::zero();
        if (!soonest || left < *soonest) soonest = left;
    }
    if (!soonest) return -1;
    // Rounded up: waking before a message is due would only spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*soonest).count();
    // Overdue clients give 0, and very long waits are capped to what poll's int accepts.
    return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

}  // namespace gripperd::robotsim
