#pragma once
// The transport half as the client sees it, and the proof of holding the line.
//
// Several links (the shared one and private ones) may sit on the same device, and
// the RS485 line carries one exchange at a time. Every link carries the fair lock
// of its device; an exchange runs only under a LineHold taken from that lock, and
// the exchange operations demand the hold as an argument, so no path can talk on
// the line without having it. The client takes one hold for a whole request,
// which on a failed K1 exchange includes the drain: no other master may slip in
// between a bad reply and the draining of its remains.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "modbus/frame.h"
#include "util/error.h"
#include "util/fair_lock.h"

namespace gripperd::modbus {

class LineHold {
public:
    // Holds nothing: for links without a line lock (tests, tools).
    LineHold() = default;
    // Blocks until `lineLock` is ours (first come, first served).
    explicit LineHold(std::shared_ptr<FairMutex> lineLock) : mutex_(std::move(lineLock)) {
        if (mutex_) lock_ = std::unique_lock<FairMutex>(*mutex_);
    }
    LineHold(LineHold&&) noexcept = default;
    LineHold& operator=(LineHold&& other) noexcept {
        // Let go of the old lock while its mutex is surely still alive.
        lock_ = std::move(other.lock_);
        mutex_ = std::move(other.mutex_);
        return *this;
    }

    // Whether this hold is on `lineLock` (nullptr: the hold of a link without one).
    bool holds(const FairMutex* lineLock) const { return mutex_.get() == lineLock && (!mutex_ || lock_.owns_lock()); }

private:
    std::shared_ptr<FairMutex> mutex_;  // declared first: outlives the lock below
    std::unique_lock<FairMutex> lock_;
};

class Transporter {
public:
    virtual ~Transporter() = default;

    // Waits for this link's device line and keeps it until the hold is dropped.
    virtual LineHold holdLine() = 0;

    // Reads and drops whatever is still arriving, until the buffer is full or the
    // line has been quiet for the read time-out. Reports nothing.
    virtual void DummyRead_K1(const LineHold& line) = 0;
    // One exchange: write the request, wait, read the expected reply.
    virtual Result<Bytes> Send(const LineHold& line, std::span<const uint8_t> request) = 0;
    virtual Result<Bytes> Send_K1(const LineHold& line, std::span<const uint8_t> request) = 0;
};

// What a client needs of a link: its framing and its transport.
class ClientHandler : public Packager, public Transporter {};

}  // namespace gripperd::modbus
