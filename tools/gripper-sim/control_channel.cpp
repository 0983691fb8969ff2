#include "control_channel.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "control.h"
#include "util/print.h"

namespace gripperd::sim {

namespace {

// Collects bytes into lines; runs each complete line. Returns the reply text of the
// lines completed by `bytes` and whether one of them was "quit".
struct LineReader {
    std::string pending;

    std::pair<std::string, bool> feed(GripperSim& sim, const char* bytes, size_t count) {
        pending.append(bytes, count);
        std::string replies;
        bool quit = false;
        size_t end;
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            const ControlReply reply = runControlCommand(sim, line);
            replies += formatControlReply(reply);
            quit = reply.quit;
        }
        return {replies, quit};
    }
};

void drainSignal(int signalFd) {
    signalfd_siginfo info{};
    [[maybe_unused]] ssize_t n = read(signalFd, &info, sizeof info);
}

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

void serveStandardInput(GripperSim& sim, int signalFd) {
    LineReader reader;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            drainSignal(signalFd);
            return;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[1024];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A last line without its line end still counts.
                if (!reader.pending.empty()) printRaw(reader.feed(sim, "\n", 1).first);
                return;
            }
            const auto [replies, quit] = reader.feed(sim, buffer, static_cast<size_t>(n));
            if (!replies.empty()) printRaw(replies);
            if (quit) return;
        }
    }
}

Error serveControlSocket(GripperSim& sim, int signalFd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Error("control socket path too long: " + path);
    path.copy(address.sun_path, path.size());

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

    struct Client {
        UniqueFd fd;
        LineReader reader;
    };
    std::vector<std::unique_ptr<Client>> clients;
    bool running = true;
    while (running) {
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {listener.get(), POLLIN, 0}};
        for (const auto& client : clients) fds.push_back({client->fd.get(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            drainSignal(signalFd);
            break;
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.valid()) {
                const timeval sendLimit{1, 0};  // a client that stops reading cannot stall us
                setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
                clients.push_back(std::make_unique<Client>(Client{std::move(fd), {}}));
            }
        }
        for (size_t i = 2; i < fds.size() && running; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& client = *clients[i - 2];
            char buffer[1024];
            const ssize_t n = read(client.fd.get(), buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                client.fd.reset();
                continue;
            }
            const auto [replies, quit] = client.reader.feed(sim, buffer, static_cast<size_t>(n));
            if (!writeAll(client.fd.get(), replies)) client.fd.reset();
            running = !quit;
        }
        std::erase_if(clients, [](const auto& client) { return !client->fd.valid(); });
    }
    unlink(path.c_str());
    return {};
}

}  // namespace gripperd::sim
