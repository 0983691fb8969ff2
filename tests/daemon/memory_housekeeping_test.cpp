/*
 * Checks that MemoryReclaimer's usage line has five fields in a fixed order and format. The
 * allocated count must grow while 1 MiB is held, unless a sanitizer allocator is in use, and one
 * reclaimMemory call must raise NumGC by exactly one.
 */
#include "daemon/memory_housekeeping.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

using namespace gripperd;

namespace {

// Takes the first number after the field name, allowing spaces, an optional "=" and a space:
// "HeapAlloc   = 123 B" gives 123. A missing field fails the test and yields 0.
uint64_t field(const std::string& line, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex(name + " +=? ?(\\d+)"))) << line;
    return m.empty() ? 0 : std::stoull(m[1]);
}

// g++ says so with __SANITIZE_ADDRESS__/__SANITIZE_THREAD__, clang 14 only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRIPPERD_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRIPPERD_OWN_ALLOCATOR 1
#endif
#endif
#ifndef GRIPPERD_OWN_ALLOCATOR
#define GRIPPERD_OWN_ALLOCATOR 0
#endif

TEST(MemoryHousekeeping, LineHasTheFivePiecesAndCountsCycles) {
    MemoryReclaimer reclaimer;
    const std::string before = reclaimer.memUsageLine();
    EXPECT_TRUE(std::regex_match(before, std::regex("HeapAlloc   = \\d+ B\tHeapInuse   = \\d+ B\tHeapIdle  = \\d+ B\t"
                                                    "HeapReleased    = \\d+ B\tNumGC = \\d+\n")))
        << before;
    {
        std::vector<std::vector<char>> blocks;
        // 64 blocks of 16 KiB hold 1 MiB until the scope ends.
        for (int i = 0; i < 64; ++i) blocks.emplace_back(16 * 1024, 'x');
#if !GRIPPERD_OWN_ALLOCATOR
        // A sanitizer brings its own allocator, which these statistics do not see.
        EXPECT_GT(field(reclaimer.memUsageLine(), "HeapAlloc"), field(before, "HeapAlloc"));
#endif
    }
    reclaimer.reclaimMemory();
    EXPECT_EQ(field(reclaimer.memUsageLine(), "NumGC"), field(before, "NumGC") + 1);
}

}  // namespace
