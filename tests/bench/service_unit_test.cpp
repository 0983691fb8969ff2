// The soak restarts the daemon as the service unit says; what it reads of it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "service_unit.h"

namespace gripperd::bench {
namespace {

// One unit text and what parseRestartPolicy should make of it; statuses and restartMs are compared
// only when readable is true, so the unreadable cases leave them empty and zero.
struct UnitCase {
    const char* name;
    const char* text;
    std::set<int> statuses;
    long long restartMs;
    bool readable;
};

class RestartPolicies : public ::testing::TestWithParam<UnitCase> {};

// A unit counts as readable when the parse leaves error empty, and the error text is printed if
// that expectation fails.
TEST_P(RestartPolicies, AreReadAsTheServiceManagerReadsThem) {
    const UnitCase& c = GetParam();
    const RestartPolicy policy = parseRestartPolicy(c.text);
    EXPECT_EQ(policy.error.empty(), c.readable) << policy.error;
    // Unreadable units stop here, so their statuses and pause are never compared.
    if (!c.readable) return;
    EXPECT_EQ(policy.forceExitStatus, c.statuses);
    // count() is compared with the case's milliseconds: a bare RestartSec=1 gives 1000, "1min 30s"
    // gives 90000, and a unit without RestartSec gives 100.
    EXPECT_EQ(policy.restartSec.count(), c.restartMs);
}

// Each case is named by its name field. In the cases, a later RestartSec replaces an earlier one,
// statuses from separate lines add up, a signal name such as SIGKILL adds nothing, and an empty
// RestartForceExitStatus= clears what was gathered before it, so 3 then empty then 4 leaves only
// {4}.
INSTANTIATE_TEST_SUITE_P(
    Units, RestartPolicies,
    ::testing::Values(UnitCase{"PlainSecondsAndOneStatus",
                               "[Service]\nRestart=on-abnormal\nRestartForceExitStatus=3\nRestartSec=1\n",
                               {3},
                               1000,
                               true},
                      UnitCase{"SpanWithUnits", "RestartSec=1min 30s\nRestartForceExitStatus=3\n", {3}, 90'000, true},
                      UnitCase{"Milliseconds", "RestartSec=250ms\nRestartForceExitStatus=3\n", {3}, 250, true},
                      UnitCase{"DefaultPauseWhenNoneIsGiven", "RestartForceExitStatus=3\n", {3}, 100, true},
                      UnitCase{
                          "LaterPauseWins", "RestartSec=5\nRestartSec=2\nRestartForceExitStatus=3\n", {3}, 2000, true},
                      UnitCase{"StatusesAddUpAndSignalsAreLeftOut",
                               "RestartForceExitStatus=3 SIGKILL\nRestartForceExitStatus=7\nRestartSec=1\n",
                               {3, 7},
                               1000,
                               true},
                      UnitCase{"EmptyAssignmentStartsAfresh",
                               "RestartForceExitStatus=3\nRestartForceExitStatus=\n"
                               "RestartForceExitStatus=4\n",
                               {4},
                               100,
                               true},
                      UnitCase{"CommentedOutIsNotRead", "# RestartForceExitStatus=3\nRestartSec=1\n", {}, 0, false},
                      UnitCase{"NoTimeSpan", "RestartForceExitStatus=3\nRestartSec=soon\n", {}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gripperd::bench
