#pragma once
// A scripted Modbus slave on a real pseudo-terminal. The master under test opens
// path() like a serial device; a thread on the other end collects request frames
// and answers each with a script of chunks (bytes after a pause): whole, in
// pieces, with extra bytes, garbage, or nothing.
//
// It also watches for overlapping masters: request bytes that arrive while the
// reply to an earlier request is still being sent count as a collision.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

namespace gripperd::modbus::testing {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::chrono::milliseconds pauseBefore{0};
    Bytes bytes;
};
using Script = std::vector<Chunk>;
// Gets one request frame as it came (K1 prefix included), returns the answer.
using Responder = std::function<Script(const Bytes& request)>;

// Appends the CRC (low byte first).
Bytes withCrc(Bytes frame);
// The request without a leading FF FF.
Bytes withoutK1Prefix(const Bytes& request);
// A well-behaved slave: reads (1 to 4, 23) answer with register i holding the
// value address + i (bits: all set); writes echo the request; 24 answers an
// empty queue. One chunk, no pause.
Script goodReply(const Bytes& request);
// A one-chunk script of `bytes`.
Script answer(Bytes bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

class ScriptedSlave {
public:
    explicit ScriptedSlave(Responder responder = goodReply);
    ~ScriptedSlave();
    ScriptedSlave(const ScriptedSlave&) = delete;
    ScriptedSlave& operator=(const ScriptedSlave&) = delete;

    const std::string& path() const { return path_; }
    void setResponder(Responder responder);

    std::vector<Bytes> requests() const;
    size_t requestCount() const;
    int collisions() const { return collisions_.load(); }
    // Polls until `n` requests have come or `timeout` has passed.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
    // True once every script has been sent completely.
    bool idle() const;

private:
    void run();
    void take(Bytes& pending);
    void play(const Script& script, Bytes& pending);
    void drainIncoming(Bytes& pending, std::chrono::milliseconds wait);

    UniqueFd master_;
    UniqueFd slave_;  // kept open so the line stays up between the master's opens
    std::string path_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Responder responder_;
    std::vector<Bytes> requests_;
    bool replying_ = false;
    std::atomic<int> collisions_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace gripperd::modbus::testing
