/*
 * Opens, writes to and reads from one TCP connection to the daemon. open turns the connect
 * helper's error into one line that names the endpoint and the bare cause. send refuses a message
 * larger than the daemon's receive buffer, then loops until every byte is written. receive appends
 * reads until frameReply judges the reply whole for its form. It waits the short quiet time when
 * the reply may already be complete, and the socket time otherwise.
 */
#include "connection.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "krelioTypes/constants.h"
#include "net/connect.h"
#include "reply_framing.h"
#include "util/hex.h"

namespace gripperd::ctl {

namespace {

std::string where(const Endpoint& e) { return e.host + ":" + std::to_string(e.port); }

// The connect helper words its errors for the daemon's log ("dial tcp H:P:
// connect: connection refused"); a person wants the cause alone.
std::string causeOf(const std::string& text, const Endpoint& e) {
    std::string_view cause = text;
    for (const std::string& prefix : {"dial tcp " + where(e) + ": ", std::string("connect: ")}) {
        if (cause.substr(0, prefix.size()) == prefix) cause.remove_prefix(prefix.size());
    }
    return std::string(cause);
}

}  // namespace

Result<DaemonConnection> DaemonConnection::open(const Endpoint& endpoint, const Waits& waits) {
    auto fd = net::connectWithin(endpoint.host, endpoint.port, waits.socket);
    if (!fd.ok()) {
        return fail<DaemonConnection>("cannot connect to " + where(endpoint) + ": " +
                                      causeOf(fd.error.text(), endpoint) + " \u2014 is gripperd running?");
    }
    return {DaemonConnection(std::move(fd.value), endpoint, waits), {}};
}

Error DaemonConnection::send(std::string_view message) {
    // The size is checked before any byte goes out, since the daemon takes one read as one message
    // and a longer one could not arrive whole.
    if (message.size() > krelioTypes::RECEIVE_BUFFER_SIZE) {
        return Error(fmt::format("the request has {} bytes; the daemon reads at most {} bytes as one message",
                                 message.size(), krelioTypes::RECEIVE_BUFFER_SIZE));
    }
    size_t sent = 0;
    while (sent < message.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE; EINTR retries, and
        // a short write continues from where it stopped.
        const ssize_t n = ::send(fd_.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error("cannot send to " + where(endpoint_) + ": " + errnoText(errno));
        sent += static_cast<size_t>(n);
    }
    return {};
}

Result<std::string> DaemonConnection::receive(ReplyForm form, const std::function<void(std::string_view)>& onBytes) {
    std::string reply;
    std::array<uint8_t, 4096> buffer;
    for (;;) {
        // Framing is judged before every read, including the first on an empty reply, so a form
        // that frameReply finds complete ends the loop without reading.
        const Framing framing = frameReply(form, reply);
        if (framing == Framing::Complete) return {reply, {}};
        const auto wait = framing == Framing::CompleteUnlessMore ? waits_.quiet : waits_.socket;
        const Result<size_t> got = net::readWithin(fd_.get(), buffer, wait);
        if (got.ok()) {
            reply.append(reinterpret_cast<const char*>(buffer.data()), got.value);
            if (onBytes) onBytes(reply);
            continue;
        }
        // End of stream hands back whatever came, even nothing, for the decoder to judge. Any
        // failed read while the reply was already complete unless more also ends it normally.
        if (got.error.isEndOfStream() || framing == Framing::CompleteUnlessMore) return {reply, {}};
        if (got.error.isTimeout()) {
            // The time-out message gives the socket wait and, when part of a reply came, its
            // length and bytes in hex.
            return fail<std::string>(
                reply.empty() ? fmt::format("no reply from {} within {} ms", where(endpoint_), waits_.socket.count())
                              : fmt::format("the reply from {} stopped after {} bytes ({} ms without more): {}",
                                            where(endpoint_), reply.size(), waits_.socket.count(), toHex(reply, " ")));
        }
        // A reset after part of a reply: the decoder tells what it makes of it.
        if (!reply.empty()) return {reply, {}};
        return fail<std::string>("cannot read from " + where(endpoint_) + ": " + got.error.text());
    }
}

}  // namespace gripperd::ctl
