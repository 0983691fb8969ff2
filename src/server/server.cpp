#include "server/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/listener.h"
#include "util/print.h"

namespace gripperd::server {

// --- Server ---

Result<std::unique_ptr<Server>> Server::start(const ServerOptions& options, Handler handler) {
    Result<sockaddr_in> address = net::resolveIPv4(options.host, options.port);
    if (!address.ok()) {
        printWords("Failed to resolve address", address.error.text());
        return fail<std::unique_ptr<Server>>(address.error.text());
    }
    Result<UniqueFd> listener = net::listenOn(address.value);
    if (!listener.ok()) {
        printWords("Failed to create listener", listener.error.text());
        return fail<std::unique_ptr<Server>>(listener.error.text());
    }
    const uint16_t port = net::boundPort(listener.value.get());
    std::unique_ptr<Server> server(new Server(options, std::move(handler), std::move(listener.value), port));
    server->acceptThread_ = std::thread([s = server.get()] { s->Serve(); });
    return {std::move(server), {}};
}

Server::Server(ServerOptions options, Handler handler, UniqueFd listener, uint16_t port)
    : options_(std::move(options)), handler_(std::move(handler)), listener_(std::move(listener)), port_(port) {}

Server::~Server() {
    if (!stopped_) Stop();
    if (leftBehind_) {
        // Only a test gets here (the daemon ends its process instead): the
        // handlers left behind still use this object, so wait for them after all.
        std::unique_lock lock(mu_);
        handlersDone_.wait(lock, [&] { return running_ == 0; });
    }
}

void Server::Serve() {
    while (!quit_.load()) {
        net::AcceptResult accepted = net::acceptClient(listener_.get());
        if (accepted.error) {
            const int err = accepted.error.errnoValue();
            if (err == EINTR || err == EAGAIN) continue;  // the time-out case: no message
            if (!silent_.load()) printWords(options_.acceptFailureText, accepted.error.text());
            // Out of descriptors or memory: back off instead of spinning.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        auto conn = std::make_unique<SocketConnection>(accepted.client.fd.release(), std::move(accepted.client.peer));

        std::lock_guard lock(mu_);
        reapFinished();
        Live& live = live_.emplace_back();
        live.conn = std::move(conn);
        ++running_;
        try {
            live.thread = std::thread([this, &live] { runHandler(live); });
        } catch (const std::system_error& e) {
            printWords(options_.acceptFailureText, e.what());
            ::close(live.conn->fd());
            live_.pop_back();
            --running_;
        }
    }

    if (!silent_.load()) printLine("Shutting down...");
    {
        // New connections are refused from here on; the descriptor goes now.
        std::lock_guard lock(mu_);
        listener_.reset();
    }
    endHandlers();
}

void Server::endHandlers() {
    std::unique_lock lock(mu_);
    // Handlers still waiting for a message will get none: end their reads, but
    // let a command already running finish and write its reply.
    shutdownOpenConnections(SHUT_RD);
    const auto allDone = [&] { return running_ == 0; };
    // Each wait is the grace period, cut short by the deadline Stop was given.
    const auto graceEnd = [&] {
        return std::min(std::chrono::steady_clock::now() + options_.stopGrace, stopDeadline_);
    };
    if (!handlersDone_.wait_until(lock, graceEnd(), allDone)) {
        // A long check keeps writing: cut it off so Stop stays bounded.
        shutdownOpenConnections(SHUT_RDWR);
        if (!handlersDone_.wait_until(lock, graceEnd(), allDone)) {
            // A handler stuck in a serial exchange sees nothing of its socket.
            // It is left behind with its entry, which it still uses; the daemon
            // ends its process right after shutdown, so nothing waits for it.
            for (Live& live : live_) {
                if (!live.done && live.thread.joinable()) live.thread.detach();
            }
            leftBehind_ = true;
        }
    }
    for (Live& live : live_) {
        if (live.done && live.thread.joinable()) live.thread.join();
    }
    if (!leftBehind_) live_.clear();
}

void Server::runHandler(Live& live) {
    const CloseConnection closeNow = [this, &live] {
        std::lock_guard lock(mu_);
        closeConnection(live);
    };
    try {
        handler_(*live.conn, closeNow);
    } catch (const std::exception& e) {
        printWords("connection handler failed:", e.what());
    }
    std::lock_guard lock(mu_);
    closeConnection(live);
    live.done = true;
    --running_;
    handlersDone_.notify_all();
}

// Only ever called with mu_ held, so Stop never shuts down a closed descriptor.
void Server::closeConnection(Live& live) {
    if (!live.closed) {
        ::close(live.conn->fd());
        live.closed = true;
    }
}

void Server::shutdownOpenConnections(int how) {
    for (Live& live : live_) {
        if (!live.closed) ::shutdown(live.conn->fd(), how);
    }
}

void Server::reapFinished() {
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->done) {
            it->thread.join();
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::Stop(Deadline deadline) { stop(deadline, false); }

void Server::StopSilently(Deadline deadline) { stop(deadline, true); }

void Server::stop(Deadline deadline, bool silent) {
    if (stopped_) return;
    stopped_ = true;
    if (!silent) printLine("Stop requested");
    stopDeadline_ = deadline;
    silent_.store(silent);
    quit_.store(true);
    {
        // Wakes the accept call (it then fails once and the loop sees quit) and
        // refuses new connections at once.
        std::lock_guard lock(mu_);
        if (listener_.valid()) ::shutdown(listener_.get(), SHUT_RDWR);
    }
    if (acceptThread_.joinable()) acceptThread_.join();  // the loop's end is "exited"
    if (!silent) printLine("Stopped successfully");
}

}  // namespace gripperd::server
