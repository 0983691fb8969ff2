#pragma once
// Keeping the daemon's footprint small on a control computer that runs for
// months: trim the heap eagerly and hand free memory back every minute.
#include <chrono>
#include <string>

#include "util/stoppable_thread.h"

namespace gripperd {

// Makes the allocator give memory back to the system as soon as it can.
void setEagerReclaim();

// "HeapAlloc   = ... B\tHeapInuse   = ... B\tHeapIdle  = ... B\tHeapReleased    = ... B\tNumGC = ...\n"
std::string memUsageLine();
void PrintMemUsage();

// Returns free heap to the system; counted as one reclamation cycle.
void reclaimMemory();

// The housekeeping task: every period, print, reclaim, print. Runs on its own
// thread until stopped or destroyed.
class PeriodicFree {
public:
    explicit PeriodicFree(std::chrono::nanoseconds period);
    [[nodiscard]] bool stopWithin(std::chrono::nanoseconds bound) { return thread_.stopWithin(bound); }

private:
    StoppableThread thread_;
};

}  // namespace gripperd
