#pragma once
// A TCP command server on loopback: one accept thread, one handler thread per
// connection, and a Stop that always returns.
//
// Plain POSIX sockets rather than a socket library: Stop must wake a thread that
// is blocked in accept() or read() from another thread, which shutdown(2) on the
// descriptor does reliably, while closing a socket object under a blocked call is
// a data race.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/socket_connection.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::server {

using net::SocketConnection;

struct ServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port (tests)
    std::string acceptFailureText = "Failed to accept connection:";
    // After Stop, handlers get this long to finish on their own before their
    // connections are shut down for writing too, and then this long again before
    // they are left behind.
    std::chrono::milliseconds stopGrace{1000};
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
    ~Server();

    using Deadline = std::chrono::steady_clock::time_point;

    uint16_t port() const { return port_; }
    // Stops accepting, ends every handler (within a bound), prints its lines.
    // Handlers get the grace periods of the options, but no time past `deadline`.
    void Stop(Deadline deadline = Deadline::max());
    // The same without any line of the server's own: for a daemon that ends
    // before it got as far as serving.
    void StopSilently(Deadline deadline);
    // After Stop: true when a handler did not end within the bound and was left
    // running. Such a server must not be destroyed while the process lives on.
    bool leftHandlersBehind() const { return leftBehind_; }

private:
    struct Live {
        std::unique_ptr<SocketConnection> conn;
        std::thread thread;
        bool closed = false;
        bool done = false;
    };

    Server(ServerOptions options, Handler handler, UniqueFd listener, uint16_t port);
    void stop(Deadline deadline, bool silent);
    void Serve();
    void endHandlers();
    void runHandler(Live& live);
    void closeConnection(Live& live);
    void reapFinished();
    void shutdownOpenConnections(int how);

    ServerOptions options_;
    Handler handler_;
    UniqueFd listener_;
    uint16_t port_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> silent_{false};
    Deadline stopDeadline_ = Deadline::max();  // written by Stop before it raises quit_
    std::thread acceptThread_;
    bool stopped_ = false;
    bool leftBehind_ = false;  // written by the accept thread before Stop joins it

    std::mutex mu_;
    std::condition_variable handlersDone_;
    std::list<Live> live_;
    size_t running_ = 0;  // the handler counter
};

}  // namespace gripperd::server
