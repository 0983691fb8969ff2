/*
 * Times client exchanges with a server on the loopback and manages the server processes a
 * measurement needs. Every exchange starts from connectLoopback. The one-shot path sends with
 * sendAll and reads with readUntilClosedOrQuiet until the server closes. longLivedLoad keeps one
 * request outstanding per connection and drives all of them from a single epoll loop. A Child
 * carries its pid from spawnChild through waitListening to stopChild; childRunning reaps an ended
 * process and sets its pid to -1, so later calls neither wait on it again nor signal a reused pid.
 */
#include "round_trip_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

namespace gripperd::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// A server that stops answering ends the measurement instead of hanging it.
constexpr int kReplyPatienceMs = 5000;

double microsSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace

// No Nagle: a request is one small write, and both sides get the same socket.
int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Fails at once when nothing listens on the port, which is what waitListening relies on to
    // poll for a listening server.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

namespace {

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial
        // send just advances `sent`, and a zero or failed send ends with false.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Reads into `out` until the peer closes (true) or nothing comes for `quietMs`
// (false). With a short quiet time it reads "what came".
bool readUntilClosedOrQuiet(int fd, std::string& out, int quietMs) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait restarts at `quietMs` after every chunk, so the limit is on silence between
        // chunks, not on the whole read.
        const int ready = ::poll(&p, 1, quietMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // A recv of 0 is the orderly close (true); an error gives false, with what came so far
        // left in `out`.
        if (n <= 0) return n == 0;
        out.append(buffer, size_t(n));
    }
}

}  // namespace

double oneShotRoundTrip(uint16_t port, const std::string& request, std::string& reply) {
    reply.clear();
    // The clock starts before the connect, so the figure covers connect, send, the whole reply and
    // the close.
    const Clock::time_point began = Clock::now();
    const int fd = connectLoopback(port);
    if (fd < 0) return -1;
    // The server closes first, after its reply: the TIME_WAIT is its socket's,
    // keyed by its own port, and this side's ephemeral port is free at once.
    const bool closed = sendAll(fd, request) && readUntilClosedOrQuiet(fd, reply, kReplyPatienceMs);
    ::close(fd);
    const double took = microsSince(began);
    // A read that ended in a time-out, or a close with no bytes, counts as a failure even when
    // `reply` holds bytes.
    return closed && !reply.empty() ? took : -1;
}

std::string longLivedReplyOnce(uint16_t port, const std::string& request) {
    std::string reply;
    const int fd = connectLoopback(port);
    if (fd < 0) return reply;
    // A long-lived server keeps the line open, so unless it closes, this read ends on 300 ms of
    // quiet, and whatever came by then is the reply.
    if (sendAll(fd, request)) (void)readUntilClosedOrQuiet(fd, reply, 300);
    ::close(fd);
    return reply;
}

namespace {

// Per-connection state of the load loop: `got` counts bytes of the reply under way and returns to
// 0 once that reply is complete, and `sent` is when its request went out.
struct Connection {
    int fd = -1;
    size_t got = 0;  // bytes of the current reply
    Clock::time_point sent;
};

}  // namespace

// One thread drives every connection through epoll: the client then costs one
// thread however many connections there are, the same for both servers, and
// the servers' own threads get the rest of the machine.
LoadResult longLivedLoad(uint16_t port, const std::string& request, size_t replySize, int connections,
                         std::chrono::milliseconds duration, bool keepSamples) {
    LoadResult result;
    std::vector<Connection> conns(static_cast<size_t>(connections));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Every exit goes through here: all sockets opened so far and the epoll descriptor are closed,
    // and the result is returned with `error` set, empty on a normal end.
    auto finish = [&](std::string error) {
        for (Connection& c : conns) {
            if (c.fd >= 0) ::close(c.fd);
        }
        if (epoll >= 0) ::close(epoll);
        result.error = std::move(error);
        return result;
    };
    if (epoll < 0) return finish("epoll_create1 failed");
    for (size_t i = 0; i < conns.size(); ++i) {
        conns[i].fd = connectLoopback(port);
        if (conns[i].fd < 0) return finish("cannot connect to port " + std::to_string(port));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, conns[i].fd, &event);
    }
    if (keepSamples) result.micros.reserve(1 << 20);

    const Clock::time_point began = Clock::now();
    const Clock::time_point end = began + duration;
    for (Connection& c : conns) {
        c.sent = Clock::now();
        if (!sendAll(c.fd, request)) return finish("a send failed");
    }
    std::vector<epoll_event> events(conns.size());
    char buffer[4096];
    for (;;) {
        const int ready = ::epoll_wait(epoll, events.data(), int(events.size()), kReplyPatienceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return finish("no reply within 5 s");
        const Clock::time_point now = Clock::now();
        // The window is checked only when epoll returns, so the loop can run past `end` until the
        // next wake-up; `seconds` still uses the nominal duration.
        if (now >= end) break;  // what is still under way does not count
        for (int e = 0; e < ready; ++e) {
            Connection& c = conns[events[e].data.u64];
            // Level-triggered epoll: one recv per ready descriptor per wake-up, and bytes left
            // unread are reported again by the next wait. Example: replySize 300 with 120 already
            // in caps this read at 180.
            const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, replySize - c.got), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return finish("the server closed a connection");
            c.got += size_t(n);
            if (c.got < replySize) continue;
            // Exactly one reply per request: reading no further than its length
            // keeps the next reply's bytes for the next request, and a reply of
            // another length shows as a stall or a closed line, not as speed.
            ++result.requests;
            if (keepSamples) result.micros.push_back(microsSince(c.sent, now));
            c.got = 0;
            c.sent = Clock::now();
            if (!sendAll(c.fd, request)) return finish("a send failed");
        }
    }
    // Requests per second divides by this, e.g. 30,000 replies in a 3,000 ms window give 10,000
    // per second.
    result.seconds = std::chrono::duration<double>(end - began).count();
    return finish("");
}

Child spawnChild(const std::vector<std::string>& argv, const std::string& workdir, const std::string& logPath) {
    Child child;
    child.logPath = logPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null and standard error is a copy of the log's descriptor, so both
    // streams land in `logPath`, appended across starts.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // On failure the pid stays -1, which childRunning and stopChild treat as not running.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) child.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

bool childRunning(Child& child) {
    if (child.pid <= 0) return false;
    int status = 0;
    // WNOHANG: a process that has ended is reaped here and its pid dropped; one still running
    // keeps its pid.
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) child.pid = -1;
    return child.pid > 0;
}

void stopChild(Child& child, std::chrono::milliseconds patience) {
    if (!childRunning(child)) return;
    ::kill(child.pid, SIGTERM);
    const Clock::time_point deadline = Clock::now() + patience;
    while (childRunning(child) && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
    if (!childRunning(child)) return;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
}

double waitListening(const std::vector<uint16_t>& ports, Clock::time_point since, std::chrono::microseconds interval,
                     std::chrono::milliseconds timeout, Child& child) {
    // `up` keeps each port from being tried again after its first accepted connection; `left`
    // counts those still to come.
    std::vector<bool> up(ports.size(), false);
    size_t left = ports.size();
    // The deadline counts from `since`, not from this call, the same origin as the returned time.
    const Clock::time_point deadline = since + timeout;
    const timespec pause{0, long(std::chrono::nanoseconds(interval).count())};
    for (;;) {
        for (size_t i = 0; i < ports.size(); ++i) {
            if (up[i]) continue;
            const int fd = connectLoopback(ports[i]);
            if (fd < 0) continue;
            up[i] = true;
            --left;
            ::close(fd);
        }
        const Clock::time_point now = Clock::now();
        if (left == 0) return microsSince(since, now);
        // childRunning also reaps a child that exited early, so a crash ends the wait at once
        // instead of at the deadline.
        if (now >= deadline || !childRunning(child)) return -1;
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

std::vector<double> thinned(const std::vector<double>& samples, size_t most) {
    if (samples.size() <= most) return samples;
    std::vector<double> out;
    out.reserve(most);
    // Evenly spaced by index: 10 samples thinned to 4 take indices 0, 2, 5 and 7.
    for (size_t i = 0; i < most; ++i) out.push_back(samples[i * samples.size() / most]);
    return out;
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace gripperd::bench
