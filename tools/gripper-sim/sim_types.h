#pragma once
// Small vocabulary shared by the simulator's parts.
#include <chrono>
#include <string>
#include <vector>

namespace gripperd::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;

// Readable state-change lines that the models produce while the simulator's lock is
// held; the simulator hands them to its listener after releasing the lock.
using Events = std::vector<std::string>;

}  // namespace gripperd::sim
