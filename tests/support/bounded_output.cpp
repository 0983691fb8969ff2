/*
 * Keeps appended bytes up to the limit and only counts the rest; text and runawayMessage report
 * both.
 */
#include "bounded_output.h"

#include <algorithm>

namespace gripperd::testing {

void BoundedOutput::append(const char* bytes, size_t count) {
    // For example, with a limit of 10, 8 kept and 5 appended, 2 are taken and 3 are dropped; min
    // keeps the room from wrapping below zero.
    const size_t room = limit_ - std::min(limit_, kept_.size());
    const size_t take = std::min(room, count);
    kept_.append(bytes, take);
    dropped_ += count - take;
}

std::string BoundedOutput::text() const {
    if (!runaway()) return kept_;
    return kept_ + "\n[" + std::to_string(dropped_) + " more bytes were printed and not kept]\n";
}

std::string BoundedOutput::runawayMessage(const std::string& who) const {
    return who + " printed more than " + std::to_string(limit_) + " bytes (" + std::to_string(dropped_) +
           " beyond that): something prints in a loop. The first lines:\n" + kept_.substr(0, 2000);
}

}  // namespace gripperd::testing
