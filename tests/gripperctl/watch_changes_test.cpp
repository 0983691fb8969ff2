/*
 * Checks how two field records are compared: describeChanges gives one aligned text line per
 * change, and changesJson gives the new values as one JSON object. The text line names set and
 * cleared status bits, decoded flag parts and plain old -> new values.
 */
#include "watch.h"

#include <gtest/gtest.h>

using namespace gripperd::ctl;

namespace {

// Builds a record that is zero except for the two fields every case needs and the one field under
// test. Index is written last, so a case may replace field 0 or 15 itself.
RecordFields withField(size_t index, uint32_t value) {
    RecordFields f{};
    f[0] = 0x0100410F;   // from store, handshake wait, every permission
    f[15] = 0x00600041;  // daemon runs IO-Link, port in handshake wait
    f[index] = value;
    return f;
}

TEST(WatchChanges, TellsOnlyWhatChanged) {
    // The StatusWord case: 0x1007 and 0x100B differ by 0x000C, so bit 3 is set and bit 2 is
    // cleared, which the expected line names +MOVE_COMPLT and -IN_MOTION.
    const RecordFields base = withField(3, 0x1007);
    const struct {
        const char* name;
        RecordFields after;
        std::string lines;
    } cases[] = {
        {"Nothing", base, ""},
        {"StatusBitsSetAndCleared", withField(3, 0x100B),
         "StatusWord                 0x1007 -> 0x100B  +MOVE_COMPLT -IN_MOTION\n"},
        {"PlainField",
         [&] {
             RecordFields f = base;
             f[9] = 40;
             return f;
         }(),
         "GripForce                  0 -> 40\n"},
        {"DeviceModeFlagAndPortStatus",
         [&] {
             // Only the 0x41 byte of each field moves, to 0x42 (65 to 66), and each field reports
             // its own decoded part rather than a raw hex change.
             RecordFields f = base;
             f[0] = 0x0100420F;
             f[15] = 0x00600042;
             return f;
         }(),
         "FeedbackFlags              device-mode flag 65 IOLINK_HANDSHAKE_WAIT -> 66 IOLINK_RUN\n"
         "IoLinkDaemonAndPortStatus  port status 65 IOLINK_HANDSHAKE_WAIT -> 66 IOLINK_RUN\n"},
        {"PermissionLostAndNotHandled",
         [&] {
             // Setting the top bit gives the not-handled line. The low nibble going from F to B
             // drops bit 2, which is reported as a lost permission, on a second line.
             RecordFields f = base;
             f[0] = 0x8100410B;
             return f;
         }(),
         "FeedbackFlags              not handled yes\n"
         "FeedbackFlags              permissions -TOOL_VOLTAGE_24V\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeChanges(base, c.after), c.lines);
    }
    // A changed field carries only its new value, in decimal: 0x100B is 4107.
    EXPECT_EQ(changesJson(base, withField(3, 0x100B), "12:00:01.250"),
              R"({"time":"12:00:01.250","changed":{"StatusWord":4107}})");
}

}  // namespace
