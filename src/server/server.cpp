#include "server/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "net/listener.h"
#include "util/print.h"
#include "util/unique_fd.h"

namespace gripperd::server {

// What the threads use lives here rather than in the Server: a handler left
// behind holds it, so nothing it touches goes with the Server.
struct Server::Core : std::enable_shared_from_this<Core> {
    // One accepted connection and the thread that serves it.
    struct Live {
        explicit Live(std::unique_ptr<SocketConnection> c) : conn(std::move(c)) {}
        std::unique_ptr<SocketConnection> conn;
        bool closed = false;  // under mu
        bool done = false;    // under mu
        std::optional<StoppableThread> thread;
    };

    Core(ServerOptions o, Handler h, UniqueFd l)
        : options(std::move(o)), handler(std::move(h)), listener(std::move(l)) {}

    void Serve(const std::stop_token& stop);
    void startHandler(std::unique_ptr<SocketConnection> conn);
    void runHandler(Live& entry, const std::stop_token& stop);
    void closeListener();
    bool drainHandlers(Deadline end);
    void waitForLeftBehind(Deadline end);
    void closeConnection(Live& entry);
    void shutdownConnection(Live& entry, int how);
    void reapFinished();
    void pauseAccepting(std::chrono::milliseconds pause, const std::stop_token& stop);

    const ServerOptions options;
    const Handler handler;
    std::atomic<bool> silent{false};

    std::mutex mu;
    std::condition_variable handlersDone;
    UniqueFd listener;      // reset under mu, so a stop never shuts down a closed descriptor
    bool accepting = true;  // under mu: no handler is added once the drain began
    std::list<Live> live;   // entries stay where they are: handlers hold on to theirs
    size_t running = 0;     // the handler counter, under mu
    // Notified by the stop, which ends the accept loop's pause.
    std::condition_variable acceptPauseEnds;
};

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
    auto core = std::make_shared<Core>(options, std::move(handler), std::move(listener.value));
    return {std::unique_ptr<Server>(new Server(std::move(core), port)), {}};
}

Server::Server(std::shared_ptr<Core> core, uint16_t port)
    : core_(std::move(core)),
      port_(port),
      acceptThread_(core_->options.stopBound, [core = core_](std::stop_token stop) { core->Serve(stop); }) {}

namespace {

std::chrono::nanoseconds timeLeft(Server::Deadline end) {
    return std::max<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now(), std::chrono::nanoseconds(0));
}

}  // namespace

// Destroying is stopping too, within the same one bound.
Server::~Server() {
    const Deadline end = std::chrono::steady_clock::now() + core_->options.stopBound;
    if (!stopped_) Stop(end);
    if (leftBehind_) core_->waitForLeftBehind(end);
}

void Server::Stop(Deadline deadline) { stop(deadline, false); }

void Server::StopSilently(Deadline deadline) { stop(deadline, true); }

void Server::stop(Deadline deadline, bool silent) {
    if (stopped_) return;
    stopped_ = true;
    // One stop bound for the whole stop, like any other part of a shutdown, and
    // no more than the shutdown has left: every wait below ends by then.
    const Deadline end = std::min(deadline, std::chrono::steady_clock::now() + core_->options.stopBound);
    if (!silent) printLine("Stop requested");
    core_->silent.store(silent);
    // The stop shuts the listener down: the accept loop's end is "exited" at once.
    // Should it not come back, it is left behind like a stuck handler.
    if (!acceptThread_.stopWithin(timeLeft(end))) leftBehind_ = true;
    if (!core_->drainHandlers(end)) leftBehind_ = true;
    if (!silent) printLine("Stopped successfully");
}

// --- Core ---

void Server::Core::Serve(const std::stop_token& stop) {
    // Wakes the accept call (it then fails once and the loop sees the stop) and
    // refuses new connections at once.
    const std::stop_callback wake(stop, [this] {
        std::lock_guard lock(mu);
        if (listener.valid()) ::shutdown(listener.get(), SHUT_RDWR);
        acceptPauseEnds.notify_all();
    });
    // Out of descriptors or memory, every accept call fails at once until some
    // are free again, while clients wait in the listener's queue: the loop says
    // so once, tries again after a pause that doubles up to the longest instead
    // of spinning, and says when it accepts again.
    size_t failures = 0;
    std::chrono::milliseconds pause = krelioTypes::ACCEPT_RETRY_PAUSE_FIRST;
    while (!stop.stop_requested()) {
        net::AcceptResult accepted = net::acceptClient(listener.get());
        if (accepted.error) {
            const int err = accepted.error.errnoValue();
            if (err == EINTR || err == EAGAIN) continue;  // the time-out case: no message
            const bool outOfResources = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
            if (!outOfResources || failures == 0) {
                if (!silent.load()) printWords(options.acceptFailureText, accepted.error.text());
            }
            if (outOfResources) {
                ++failures;
                pauseAccepting(pause, stop);
                pause = std::min(pause * 2, krelioTypes::ACCEPT_RETRY_PAUSE_LONGEST);
            }
            continue;
        }
        if (failures > 0) {
            if (!silent.load()) printWords("accepting again after", failures, "failures");
            failures = 0;
            pause = krelioTypes::ACCEPT_RETRY_PAUSE_FIRST;
        }
        startHandler(std::make_unique<SocketConnection>(accepted.client.fd.release(), std::move(accepted.client.peer)));
    }
    if (!silent.load()) printLine("Shutting down...");
    closeListener();
}

void Server::Core::startHandler(std::unique_ptr<SocketConnection> conn) {
    reapFinished();
    std::lock_guard lock(mu);
    if (!accepting) {
        ::close(conn->fd());
        return;
    }
    Live& entry = live.emplace_back(std::move(conn));
    ++running;
    try {
        entry.thread.emplace(options.stopBound, [core = shared_from_this(), &entry](std::stop_token stop) {
            core->runHandler(entry, stop);
        });
    } catch (const std::system_error& e) {
        printWords(options.acceptFailureText, e.what());
        ::close(entry.conn->fd());
        live.pop_back();
        --running;
    }
}

void Server::Core::runHandler(Live& entry, const std::stop_token& stop) {
    const CloseConnection closeNow = [this, &entry] {
        std::lock_guard lock(mu);
        closeConnection(entry);
    };
    {
        // A handler still waiting for a message will get none: the stop ends its
        // read, but lets a command already running finish and write its reply.
        const std::stop_callback endRead(stop, [this, &entry] {
            std::lock_guard lock(mu);
            shutdownConnection(entry, SHUT_RD);
        });
        try {
            handler(*entry.conn, closeNow);
        } catch (const std::exception& e) {
            printWords("connection handler failed:", e.what());
        }
    }  // the stop's callback is gone before the lock is taken here
    std::lock_guard lock(mu);
    closeConnection(entry);
    entry.done = true;
    --running;
    handlersDone.notify_all();
}

// Ends early when the server stops. Allocates nothing: it runs while the
// process may be out of memory.
void Server::Core::pauseAccepting(std::chrono::milliseconds pause, const std::stop_token& stop) {
    std::unique_lock lock(mu);
    (void)acceptPauseEnds.wait_for(lock, pause, [&] { return stop.stop_requested(); });
}

void Server::Core::closeListener() {
    // New connections are refused from here on; the descriptor goes now.
    std::lock_guard lock(mu);
    listener.reset();
}

// After the listener is gone: every handler is asked to stop and gets the first
// half of what is left until `end` to finish on its own (a command running
// writes its reply), then has its connection cut off and gets the rest. False
// when a handler had to be left behind.
bool Server::Core::drainHandlers(Deadline end) {
    {
        std::lock_guard lock(mu);
        accepting = false;  // from here on the list keeps its entries
    }
    // Not under the lock: each stop's callback takes it.
    for (Live& entry : live) entry.thread->requestStop();

    std::unique_lock lock(mu);
    const auto allDone = [&] { return running == 0; };
    const Deadline graceEnd = std::chrono::steady_clock::now() + timeLeft(end) / 2;
    bool ended = handlersDone.wait_until(lock, graceEnd, allDone);
    if (!ended) {
        // A long check keeps writing: cut it off so Stop stays bounded.
        for (Live& entry : live) shutdownConnection(entry, SHUT_RDWR);
        ended = handlersDone.wait_until(lock, end, allDone);
    }
    std::vector<StoppableThread*> finished, stuck;
    for (Live& entry : live) (entry.done ? finished : stuck).push_back(&*entry.thread);
    lock.unlock();

    // A finished handler only has its thread's last steps left. One that is not
    // is stuck in a serial exchange and sees nothing of its socket: it is left
    // behind with its entry, which it still uses.
    for (StoppableThread* thread : finished) {
        if (!thread->stopWithin(timeLeft(end))) ended = false;
    }
    for (StoppableThread* thread : stuck) {
        (void)thread->stopWithin(std::chrono::nanoseconds(0));  // detaches it, unless it ended just now
    }
    if (ended) live.clear();
    return ended;
}

// A handler left behind keeps this core alive itself; waiting here only gives it
// the chance to end while its server's owner is still there.
void Server::Core::waitForLeftBehind(Deadline end) {
    std::unique_lock lock(mu);
    (void)handlersDone.wait_until(lock, end, [&] { return running == 0; });  // then it is on its own
}

// Only ever called with mu held, so a stop never shuts down a closed descriptor.
void Server::Core::closeConnection(Live& entry) {
    if (!entry.closed) {
        ::close(entry.conn->fd());
        entry.closed = true;
    }
}

// Only ever called with mu held, for the same reason.
void Server::Core::shutdownConnection(Live& entry, int how) {
    if (!entry.closed) ::shutdown(entry.conn->fd(), how);
}

// Joins the handlers that are done outside the lock: a stop takes the lock to
// wake the accept call, and must not wait behind a join.
void Server::Core::reapFinished() {
    std::list<Live> finished;
    {
        std::lock_guard lock(mu);
        if (!accepting) return;  // the drain has the list from then on
        for (auto it = live.begin(); it != live.end();) {
            const auto next = std::next(it);
            if (it->done) finished.splice(finished.end(), live, it);
            it = next;
        }
    }
    // Past `done` a handler touches nothing of its entry any more.
    for (Live& entry : finished) (void)entry.thread->stopWithin(options.stopBound);
}

}  // namespace gripperd::server
