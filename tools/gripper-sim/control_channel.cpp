/*
 * Carries control commands over a Unix stream socket in both directions. sendControlCommand acts
 * as a one-shot client: it connects, writes one line, and prints reply lines until one reads "ok"
 * or starts with "error: ". serveControlSocket binds a listener, then loops on poll over a signal
 * descriptor, the listener and every accepted client. Each client's bytes go through its own
 * LineCollector, which runs complete lines against the shared simulator and yields reply text and
 * a quit flag. Both sides build the address with addressOf and write with writeAll.
 */
#include "control_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "common/console_input.h"
#include "control.h"
#include "util/print.h"

namespace gripperd::sim {

namespace {

// send may take only part of the text, so the loop resumes from `done` until everything is out.
// MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. An interrupted send
// is retried; any other error or a zero-byte send gives false.
bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// The path must leave room for the terminating zero, so a path of sizeof sun_path bytes or more is
// refused. The copy stays zero-terminated because the whole address was cleared first.
bool addressOf(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    return true;
}

}  // namespace

// Each failure to reach the socket, send the line or read a full reply returns 3.
int sendControlCommand(const std::string& path, const std::string& line) {
    sockaddr_un address{};
    if (!addressOf(path, address)) {
        printLine("gripper-sim: control socket path too long: " + path);
        return 3;
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        printLine("gripper-sim: " + path + ": " + errnoText(errno));
        return 3;
    }
    // When this limit runs out, read returns -1 and the loop below reports that the reply ended
    // early.
    const timeval limit{10, 0};  // a simulator that stopped answering does not hold us for ever
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!writeAll(fd.get(), line + "\n")) {
        printLine("gripper-sim: " + path + ": " + errnoText(errno));
        return 3;
    }
    std::string reply;
    size_t from = 0;
    // More is read only when no complete line is left after `from`. Each complete line is printed,
    // and lines other than "ok" or "error: ..." keep the loop going. For example, "moving\nok\n"
    // prints both lines and returns 0.
    for (;;) {
        const size_t end = reply.find('\n', from);
        if (end == std::string::npos) {
            char buffer[1024];
            const ssize_t n = read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                printLine("gripper-sim: " + path + ": the reply ended early");
                return 3;
            }
            reply.append(buffer, static_cast<size_t>(n));
            continue;
        }
        const std::string text = reply.substr(from, end - from);
        from = end + 1;
        printLine(text);
        if (text == "ok") return 0;
        if (text.starts_with("error: ")) return 1;
    }
}

Error serveControlSocket(GripperSim& sim, int signalFd, const std::string& path) {
    sockaddr_un address{};
    if (!addressOf(path, address)) return Error("control socket path too long: " + path);

    // lstat does not follow a symlink at `path`. Only an existing socket is unlinked; any other
    // file makes the call fail instead of being removed.
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return Error(path + " exists and is not a socket");
        unlink(path.c_str());
    }
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return Error("socket: " + errnoText(errno));
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        listen(listener.get(), 8) < 0) {
        return Error(path + ": " + errnoText(errno));
    }

    // Each client owns its descriptor and its own line buffer, so partial lines from different
    // connections never mix.
    struct Client {
        UniqueFd fd;
        console::LineCollector lines;
    };
    std::vector<std::unique_ptr<Client>> clients;
    bool running = true;
    while (running) {
        // The poll set is rebuilt on every pass: entry 0 is the signal descriptor, entry 1 the
        // listener, and entries from 2 are the clients in vector order, so fds[i] belongs to
        // clients[i - 2]. A client accepted during this pass has no entry yet and is first read on
        // the next pass.
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {listener.get(), POLLIN, 0}};
        for (const auto& client : clients) fds.push_back({client->fd.get(), POLLIN, 0});
        // A poll failure other than EINTR ends the loop, and the function still unlinks the socket
        // and returns no error.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The signal is checked first, so a stop request wins over any client data that is waiting
        // in the same pass.
        if (fds[0].revents & POLLIN) {
            console::readStopSignal(signalFd);
            break;
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.valid()) {
                const timeval sendLimit{1, 0};  // a client that stops reading cannot stall us
                setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
                clients.push_back(std::make_unique<Client>(Client{
                    std::move(fd),
                    console::LineCollector([&sim](std::string_view line) { return runControlCommand(sim, line); })}));
            }
        }
        // Checking `running` here means a "quit" from one client stops the loop before later
        // clients in the same pass are served.
        for (size_t i = 2; i < fds.size() && running; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& client = *clients[i - 2];
            char buffer[1024];
            const ssize_t n = read(client.fd.get(), buffer, sizeof buffer);
            // End of file or a read error resets the descriptor; the invalid descriptor then marks
            // the client for removal once the pass ends. An EINTR skips this client until the next
            // poll.
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                client.fd.reset();
                continue;
            }
            const auto replies = client.lines.feed(std::string_view(buffer, static_cast<size_t>(n)));
            // The replies to all complete lines in this chunk go out in one write. A client whose
            // socket does not take them within the one-second send limit is dropped.
            if (!writeAll(client.fd.get(), replies.text)) client.fd.reset();
            running = !replies.quit;
        }
        // Clients are removed only after the pass, so the clients[i - 2] indexing above stays
        // valid while it runs.
        std::erase_if(clients, [](const auto& client) { return !client->fd.valid(); });
    }
    unlink(path.c_str());
    return {};
}

}  // namespace gripperd::sim
