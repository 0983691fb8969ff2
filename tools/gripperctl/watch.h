#pragma once
// Following the IO-Link gripper: its state record polled on one long-lived
// connection, and only what changed printed, until Ctrl-C.
#include <chrono>
#include <string>

#include "exchange.h"
#include "record_decoder.h"

namespace gripperd::ctl {

// The lines telling what changed from `before` to `after`, one per changed
// field or part of a packed field; nothing when nothing changed.
std::string describeChanges(const RecordFields& before, const RecordFields& after);

// As one JSON object: {"time":"12:00:01.250","changed":{"StatusWord":4107,...}}.
std::string changesJson(const RecordFields& before, const RecordFields& after, std::string_view time);

int runWatch(std::chrono::milliseconds interval, const Settings& settings, Io& io);

}  // namespace gripperd::ctl
