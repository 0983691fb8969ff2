#pragma once
// Listening on a loopback TCP port and taking clients from it: the socket half
// of a command server, apart from its threads.
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::net {

// host:port as an IPv4 socket address; fails with "address H:P: not an IPv4
// address" for anything else (no name look-up on a daemon that serves loopback).
Result<sockaddr_in> resolveIPv4(const std::string& host, uint16_t port);

// A listening socket with address reuse (a restarted daemon binds again at
// once); fails with "listen tcp H:P: <call>: <cause>".
Result<UniqueFd> listenOn(const sockaddr_in& address);

// The port a listening socket is bound to (the one chosen for port 0).
uint16_t boundPort(int listenFd);

struct Accepted {
    UniqueFd fd;
    std::string peer;  // "address:port"
};

// Waits for one client; when none came the error (kind io) carries errno's value
// for the caller to judge and the system's text for it to print.
struct AcceptResult {
    Accepted client;
    Error error;
};
AcceptResult acceptClient(int listenFd);

}  // namespace gripperd::net
