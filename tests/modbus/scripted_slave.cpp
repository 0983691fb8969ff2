/*
 * Plays a Modbus slave on the master end of a pseudo-terminal. A background thread reads bytes
 * into a pending buffer and cuts complete request frames off its front by function code. It
 * records each frame under the mutex, asks the responder for a script and writes that script's
 * chunks after their pauses. During a pause, incoming bytes still go into the same buffer and
 * count as collisions, so overlapping requests are both detected and later answered in order. The
 * free helpers build well-formed replies with a CRC, which tests can send as they are or alter.
 */
#include "scripted_slave.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "modbus/crc.h"

namespace gripperd::modbus::testing {

namespace {

using namespace std::chrono_literals;

// Reads a big-endian 16-bit field; the caller must make sure index at + 1 exists.
uint16_t be16(const Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

// Two leading 0xFF bytes are a K1 prefix to skip; any other start means the frame begins at index
// 0.
size_t k1Offset(const Bytes& b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFF ? 2 : 0; }

// Length of the request frame at the front of `b`, 0 while it is incomplete.
// Unknown function codes take whatever has come.
size_t requestLength(const Bytes& b) {
    const size_t o = k1Offset(b);
    if (b.size() < o + 2) return 0;
    size_t need = 0;
    switch (b[o + 1]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            // Fixed-size requests are slave, function, two 16-bit fields and a 2-byte CRC: 8
            // bytes, or 10 with the prefix.
            need = o + 8;
            break;
        case 15:
        case 16:
            if (b.size() < o + 7) return 0;
            // Byte 6 is the data byte count, after a 7-byte header; adding 2 CRC bytes makes 9 +
            // count, so a count of 4 gives 13.
            need = o + 9 + b[o + 6];
            break;
        case 22:
            need = o + 10;
            break;
        case 23:
            // The byte count of function 23 sits at offset 10, so 11 bytes must be in before the
            // length is known; a count of 4 gives 17.
            if (b.size() < o + 11) return 0;
            need = o + 13 + b[o + 10];
            break;
        case 24:
            need = o + 6;
            break;
        default:
            // The whole buffer is taken as one frame, so unknown input is still recorded and
            // answered instead of waiting forever for a length.
            return b.size();
    }
    return b.size() >= need ? need : 0;
}

// Loops because write may take only part of the buffer; EINTR and EAGAIN retry, and any other
// error drops the rest of the chunk.
void writeAll(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

Bytes withCrc(Bytes frame) {
    const uint16_t crc = crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes withoutK1Prefix(const Bytes& request) { return Bytes(request.begin() + k1Offset(request), request.end()); }

Script answer(Bytes bytes, std::chrono::milliseconds pause) { return Script{Chunk{pause, std::move(bytes)}}; }

Script goodReply(const Bytes& request) {
    const Bytes r = withoutK1Prefix(request);
    // Offsets below count from the slave address; a frame shorter than 4 bytes gets an empty
    // script, meaning no reply at all.
    if (r.size() < 4) return {};
    const uint8_t slave = r[0];
    const uint8_t fc = r[1];
    Bytes reply{slave, fc};
    switch (fc) {
        case 1:
        case 2: {
            const uint16_t quantity = be16(r, 4);
            // Rounds bits up to whole bytes: 10 coils need 2 bytes.
            const uint8_t bytes = static_cast<uint8_t>((quantity + 7) / 8);
            reply.push_back(bytes);
            reply.insert(reply.end(), bytes, 0xFF);
            break;
        }
        case 3:
        case 4:
        case 23: {
            // For address 0x0100 and quantity 2 the data is 01 00 01 01; function 23 answers from
            // its read fields at offsets 2 and 4.
            const uint16_t address = be16(r, 2);
            const uint16_t quantity = be16(r, 4);
            reply.push_back(static_cast<uint8_t>(2 * quantity));
            for (uint16_t i = 0; i < quantity; ++i) {
                const uint16_t v = static_cast<uint16_t>(address + i);
                reply.push_back(static_cast<uint8_t>(v >> 8));
                reply.push_back(static_cast<uint8_t>(v & 0xFF));
            }
            break;
        }
        case 5:
        case 6:
        case 15:
        case 16:
            // Echoes the four bytes after the function code.
            reply.insert(reply.end(), r.begin() + 2, r.begin() + 6);
            break;
        case 22:
            reply.insert(reply.end(), r.begin() + 2, r.begin() + 8);
            break;
        case 24:
            reply = Bytes{slave, fc, 0x00, 0x02, 0x00, 0x00};
            break;  // an empty queue
        default:
            return {};
    }
    return answer(withCrc(std::move(reply)));
}

// The slave end's name becomes path(). The thread starts last, so run() finds both descriptors
// already set.
ScriptedSlave::ScriptedSlave(Responder responder) : responder_(std::move(responder)) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    master_.reset(master);
    slave_.reset(slave);
    path_ = name;
    // Raw from the start, so nothing echoes or translates before the master
    // under test has set its own settings.
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    thread_ = std::thread([this] { run(); });
}

ScriptedSlave::~ScriptedSlave() {
    // The loop checks stop_ at least every 10 ms of polling; join also waits for any script still
    // being played.
    stop_ = true;
    thread_.join();
}

void ScriptedSlave::setResponder(Responder responder) {
    std::lock_guard lk(mu_);
    responder_ = std::move(responder);
}

std::vector<Bytes> ScriptedSlave::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

size_t ScriptedSlave::requestCount() const {
    std::lock_guard lk(mu_);
    return requests_.size();
}

bool ScriptedSlave::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    // take notifies after each recorded request. The predicate also covers requests recorded
    // before the wait began.
    return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedSlave::idle() const {
    std::lock_guard lk(mu_);
    return !replying_;
}

void ScriptedSlave::drainIncoming(Bytes& pending, std::chrono::milliseconds wait) {
    // Keeps reading for the whole pause instead of sleeping, so bytes from a master that does not
    // wait for its reply land in pending and are counted.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{master_.get(), POLLIN, 0};
        // A timeout or error jumps to the deadline check; the poll wait shrinks toward zero each
        // turn.
        if (poll(&p, 1, static_cast<int>(std::max(left.count(), int64_t{0}))) <= 0) continue;
        uint8_t buf[512];
        const ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n > 0) {
            // Another request while this reply is still going out.
            ++collisions_;
            pending.insert(pending.end(), buf, buf + n);
        }
    } while (std::chrono::steady_clock::now() < deadline);
}

void ScriptedSlave::play(const Script& script, Bytes& pending) {
    for (const Chunk& chunk : script) {
        // Chunks without a pause go out back to back, so a reply arrives split only where pauses
        // are set.
        if (chunk.pauseBefore.count() > 0) drainIncoming(pending, chunk.pauseBefore);
        writeAll(master_.get(), chunk.bytes);
    }
}

void ScriptedSlave::take(Bytes& pending) {
    // The length is computed again after each reply, because bytes read during its pauses may have
    // completed another frame.
    for (size_t length = requestLength(pending); length > 0; length = requestLength(pending)) {
        Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
        // Bytes of a further request before this one was answered: two masters.
        if (!pending.empty()) ++collisions_;
        Script script;
        {
            std::lock_guard lk(mu_);
            requests_.push_back(request);
            replying_ = true;
            // Calling the responder under the lock keeps setResponder from swapping it mid-call;
            // an empty responder leaves the request unanswered.
            if (responder_) script = responder_(request);
        }
        // Notified before the reply goes out, so waiters see the request while it is still being
        // answered.
        cv_.notify_all();
        play(script, pending);
        {
            std::lock_guard lk(mu_);
            replying_ = false;
        }
    }
}

void ScriptedSlave::run() {
    Bytes pending;
    while (!stop_) {
        pollfd p{master_.get(), POLLIN, 0};
        // A 10 ms poll bounds how long the loop takes to notice stop_.
        if (poll(&p, 1, 10) <= 0) continue;
        uint8_t buf[512];
        const ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n <= 0) {
            // EIO while no one has the terminal open: nothing to read yet.
            std::this_thread::sleep_for(1ms);
            continue;
        }
        pending.insert(pending.end(), buf, buf + n);
        take(pending);
    }
}

}  // namespace gripperd::modbus::testing
