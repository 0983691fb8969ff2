#include "daemon/memory_housekeeping.h"

#include <fmt/format.h>
#include <malloc.h>

#include <atomic>

#include "krelioTypes/constants.h"
#include "util/print.h"

namespace gripperd {

void setEagerReclaim() {
    // Fixed small thresholds (setting them also stops glibc from raising them
    // as the program runs): trim the top of the heap once 64 KiB lie free there,
    // and serve large blocks from their own mappings that go back on free.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    // One arena per thread would keep memory of every connection thread apart.
    mallopt(M_ARENA_MAX, 2);
}

std::string MemoryReclaimer::memUsageLine() const {
    const struct mallinfo2 mi = mallinfo2();
    const uint64_t alloc = mi.uordblks + mi.hblkhd;  // bytes in live blocks
    const uint64_t inUse = mi.arena + mi.hblkhd;     // heap held from the system
    const uint64_t idle = mi.fordblks;               // free bytes inside the heap
    return fmt::format("HeapAlloc   = {} B\tHeapInuse   = {} B\tHeapIdle  = {} B\tHeapReleased    = {} B\tNumGC = {}\n",
                       alloc, inUse, idle, releasedBytes_.load(), reclaimCycles_.load());
}

void MemoryReclaimer::PrintMemUsage() const { printRaw(memUsageLine()); }

void MemoryReclaimer::reclaimMemory() {
    const struct mallinfo2 before = mallinfo2();
    malloc_trim(0);
    const struct mallinfo2 after = mallinfo2();
    if (before.arena > after.arena) releasedBytes_ += before.arena - after.arena;
    ++reclaimCycles_;
}

PeriodicFree::PeriodicFree(std::chrono::nanoseconds period)
    : thread_(krelioTypes::STOP_BOUND, [this, period](std::stop_token stop) {
          while (sleepUnlessStopped(period, stop)) {
              reclaimer_.PrintMemUsage();
              reclaimer_.reclaimMemory();
              reclaimer_.PrintMemUsage();
          }
      }) {}

}  // namespace gripperd
