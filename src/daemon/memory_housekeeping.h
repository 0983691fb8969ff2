#pragma once
// Keeping the daemon's footprint small on a control computer that runs for
// months: trim the heap eagerly and hand free memory back every minute.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace gripperd {

// Makes the allocator give memory back to the system as soon as it can.
void setEagerReclaim();

// "HeapAlloc   = ... B\tHeapInuse   = ... B\tHeapIdle  = ... B\tHeapReleased    = ... B\tNumGC = ...\n"
std::string memUsageLine();
void PrintMemUsage();

// Returns free heap to the system; counted as one reclamation cycle.
void reclaimMemory();

// The housekeeping task: every period, print, reclaim, print. Runs on its own
// thread until the object is destroyed.
class PeriodicFree {
public:
    explicit PeriodicFree(std::chrono::nanoseconds period);
    ~PeriodicFree();

private:
    void run(std::chrono::nanoseconds period);
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace gripperd
