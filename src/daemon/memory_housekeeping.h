#pragma once
// Keeping the daemon's footprint small on a control computer that runs for
// months: trim the heap eagerly and hand free memory back every minute.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "util/stoppable_thread.h"

namespace gripperd {

// Makes the allocator give memory back to the system as soon as it can.
void setEagerReclaim();

// Reclaims free heap and reports the heap's figures. It keeps what the
// allocator's own counters cannot tell: how many reclamation cycles ran and how
// many bytes they gave back.
class MemoryReclaimer {
public:
    // "HeapAlloc   = ... B\tHeapInuse   = ... B\tHeapIdle  = ... B\tHeapReleased    = ... B\tNumGC = ...\n"
    std::string memUsageLine() const;
    void PrintMemUsage() const;
    // Returns free heap to the system; counted as one reclamation cycle.
    void reclaimMemory();

private:
    std::atomic<uint64_t> reclaimCycles_{0};
    std::atomic<uint64_t> releasedBytes_{0};
};

// The housekeeping task: every period, print, reclaim, print. Runs on its own
// thread until stopped or destroyed.
class PeriodicFree {
public:
    explicit PeriodicFree(std::chrono::nanoseconds period);
    void requestStop() { thread_.requestStop(); }
    [[nodiscard]] bool stopWithin(std::chrono::nanoseconds bound) { return thread_.stopWithin(bound); }

private:
    MemoryReclaimer reclaimer_;
    StoppableThread thread_;  // last: its body uses the reclaimer
};

}  // namespace gripperd
