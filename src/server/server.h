#pragma once
// A TCP command server on loopback: one accept thread, one handler thread per
// connection, and a Stop that always returns. Each of those threads is a
// StoppableThread whose stop shuts its socket down.
//
// Plain POSIX sockets rather than a socket library: Stop must wake a thread that
// is blocked in accept() or read() from another thread, which shutdown(2) on the
// descriptor does reliably, while closing a socket object under a blocked call is
// a data race.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "krelioTypes/constants.h"
#include "net/socket_connection.h"
#include "util/error.h"
#include "util/stoppable_thread.h"

namespace gripperd::server {

using net::SocketConnection;

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port (tests)
    std::string acceptFailureText = "Failed to accept connection:";
    // How long a Stop, or the destructor, may take in all: the first half of it
    // lets handlers finish on their own, the rest follows the cut-off of their
    // connections, and then they are left behind. The daemon's one stop bound;
    // only tests give another.
    std::chrono::nanoseconds stopBound = krelioTypes::STOP_BOUND;
};

class Server {
public:
    // Closes the handler's own connection at once, so the handler can report
    // the close after it happened; the server's own close afterwards is then
    // skipped. The connection must not be used after this.
    using CloseConnection = std::function<void()>;
    // Serves one connection; the server closes it when the handler returns,
    // unless the handler closed it earlier.
    using Handler = std::function<void(SocketConnection&, const CloseConnection&)>;

    // Resolves and listens. On failure prints "Failed to resolve address <err>" or
    // "Failed to create listener <err>" and returns the error.
    static Result<std::unique_ptr<Server>> start(const ServerOptions& options, Handler handler);
    // Stops if Stop was not called, and gives handlers left behind the chance to
    // end; all within one stop bound, then returns whether or not they did.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    using Deadline = std::chrono::steady_clock::time_point;

    uint16_t port() const { return port_; }
    // Stops accepting, ends every handler, prints its lines; returns within the
    // stop bound, and by `deadline` at the latest.
    void Stop(Deadline deadline = Deadline::max());
    // The same without any line of the server's own: for a daemon that ends
    // before it got as far as serving.
    void StopSilently(Deadline deadline);
    // After Stop: true when a handler did not end within the bound and was left
    // running. The server may still be destroyed: what a handler left behind
    // uses of the server stays with it. What the Handler itself refers to must
    // outlive it, though (the daemon ends its process instead).
    bool leftHandlersBehind() const { return leftBehind_; }

private:
    // Everything the accept loop and the handlers use, shared with their threads.
    struct Core;

    Server(std::shared_ptr<Core> core, uint16_t port);
    void stop(Deadline deadline, bool silent);

    std::shared_ptr<Core> core_;
    uint16_t port_;
    bool stopped_ = false;
    bool leftBehind_ = false;
    StoppableThread acceptThread_;  // last: starts once the rest is in place
};

}  // namespace gripperd::server
