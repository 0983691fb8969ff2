#pragma once
// One TCP connection to the daemon: connect with a time limit, send one
// message in one write (the daemon takes one read for one message), and read
// one reply until its form says it is whole.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "decoded.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::ctl {

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

struct Waits {
    std::chrono::milliseconds socket{5000};  // connect, and each wait for more of a reply
    std::chrono::milliseconds quiet{200};    // for a reply that may still grow
};

class DaemonConnection {
public:
    DaemonConnection() = default;  // not connected

    // "cannot connect to 127.0.0.1:22446: connection refused - is gripperd running?"
    static Result<DaemonConnection> open(const Endpoint& endpoint, const Waits& waits);

    Error send(std::string_view message);
    // Reads one reply. `onBytes` sees the reply so far after every read (a
    // check's keep-alives are shown as they come). The reply may come back
    // incomplete when the daemon closed the connection: the decoder says so.
    Result<std::string> receive(ReplyForm form, const std::function<void(std::string_view)>& onBytes = {});

    const Endpoint& endpoint() const { return endpoint_; }

private:
    DaemonConnection(UniqueFd fd, Endpoint endpoint, Waits waits)
        : fd_(std::move(fd)), endpoint_(std::move(endpoint)), waits_(waits) {}

    UniqueFd fd_;
    Endpoint endpoint_;
    Waits waits_;
};

}  // namespace gripperd::ctl
