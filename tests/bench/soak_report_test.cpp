// The soak's slopes: whether the daemon's resident memory, descriptors and
// threads stayed flat is decided by them, so they are checked against series
// whose slope is known.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "soak_report.h"

namespace gripperd::bench {
namespace {

double resident(const Sample& s) { return double(s.residentKiB); }

Sample sampleAt(double seconds, long residentKiB, size_t descriptors = 16, size_t threads = 12) {
    Sample s;
    s.seconds = seconds;
    s.residentKiB = residentKiB;
    s.descriptors = descriptors;
    s.threads = threads;
    return s;
}

TEST(SoakSlope, StraightLineGivesItsRisePerHour) {
    // 10 KiB every 36 s, for an hour: 1000 KiB an hour.
    std::vector<Sample> samples;
    for (int i = 0; i <= 100; ++i) samples.push_back(sampleAt(36.0 * i, 4000 + 10 * i));
    EXPECT_NEAR(slopePerHour(samples, 0, resident), 1000.0, 1e-6);
}

TEST(SoakSlope, LeastSquaresOverAScatteredSeries) {
    // Worked by hand: x 0 1 2 3 h, y 1 3 2 4: (4 * 19 - 6 * 10) / (4 * 14 - 36) = 0.8.
    const std::vector<Sample> samples = {sampleAt(0, 1), sampleAt(3600, 3), sampleAt(7200, 2), sampleAt(10800, 4)};
    EXPECT_NEAR(slopePerHour(samples, 0, resident), 0.8, 1e-9);
}

TEST(SoakSlope, SamplesBeforeTheWindowDoNotCount) {
    // The daemon settling in its first minutes, then flat.
    std::vector<Sample> samples;
    for (int i = 0; i < 30; ++i) samples.push_back(sampleAt(10.0 * i, 3000 + 50 * i));
    for (int i = 30; i <= 360; ++i) samples.push_back(sampleAt(10.0 * i, 4680));
    EXPECT_NEAR(slopePerHour(samples, 300, resident), 0.0, 1e-6);
    EXPECT_GT(slopePerHour(samples, 0, resident), 100.0) << "the settling would have counted";
}

TEST(SoakSlope, TooFewSamplesOrNoSpreadInTimeGiveNoSlope) {
    EXPECT_TRUE(std::isnan(slopePerHour({sampleAt(0, 1), sampleAt(60, 2)}, 0, resident)));
    EXPECT_TRUE(std::isnan(slopePerHour({sampleAt(60, 1), sampleAt(60, 2), sampleAt(60, 3)}, 0, resident)));
    EXPECT_TRUE(std::isnan(slopePerHour({sampleAt(0, 1), sampleAt(60, 2), sampleAt(120, 3)}, 90, resident)));
}

Sample inRun(size_t run, double seconds, long residentKiB) {
    Sample s = sampleAt(seconds, residentKiB);
    s.run = run;
    return s;
}

TEST(SoakSlopeWithinRuns, OneRunGivesTheSlopeOverTheWindow) {
    std::vector<Sample> samples;
    for (int i = 0; i <= 200; ++i) samples.push_back(inRun(0, 18.0 * i, 4600 + (i * 37) % 11 + i / 7));
    const double overall = slopePerHour(samples, 600, resident);
    EXPECT_NEAR(slopeWithinRunsPerHour(samples, {600}, resident), overall, 1e-9 * std::fabs(overall));
}

TEST(SoakSlopeWithinRuns, WhatARestartGivesBackIsNoFall) {
    // Flat in each process, a little lower in the second.
    std::vector<Sample> samples;
    for (int i = 0; i < 100; ++i) samples.push_back(inRun(0, 10.0 * i, 4700));
    for (int i = 100; i < 200; ++i) samples.push_back(inRun(1, 10.0 * i, 4600));
    EXPECT_NEAR(slopeWithinRunsPerHour(samples, {0, 1000}, resident), 0.0, 1e-6);
    EXPECT_LT(slopePerHour(samples, 0, resident), -100.0) << "taken as one, the drop would look like a fall";
}

TEST(SoakSlopeWithinRuns, ALeakShowsThoughEachRestartResetsIt) {
    // Six processes of ten minutes, each growing 1000 KiB an hour from the same start.
    std::vector<Sample> samples;
    std::vector<double> from;
    for (size_t run = 0; run < 6; ++run) {
        from.push_back(600.0 * run);
        for (int i = 0; i < 60; ++i) samples.push_back(inRun(run, 600.0 * run + 10.0 * i, 4000 + i * 25 / 9));
    }
    EXPECT_NEAR(slopeWithinRunsPerHour(samples, from, resident), 1000.0, 60.0);
    EXPECT_LT(std::fabs(slopePerHour(samples, 0, resident)), 100.0) << "taken as one, the leak would hide";
}

TEST(SoakSlopeWithinRuns, EachRunCountsFromItsOwnWindow) {
    // The second process settles in its first minute, then stays flat.
    std::vector<Sample> samples;
    for (int i = 0; i < 60; ++i) samples.push_back(inRun(0, 10.0 * i, 4680));
    for (int i = 60; i < 66; ++i) samples.push_back(inRun(1, 10.0 * i, 3000 + 200 * (i - 60)));
    for (int i = 66; i < 120; ++i) samples.push_back(inRun(1, 10.0 * i, 4680));
    EXPECT_NEAR(slopeWithinRunsPerHour(samples, {0, 660}, resident), 0.0, 1e-6);
    EXPECT_GT(slopeWithinRunsPerHour(samples, {0, 600}, resident), 100.0) << "the settling would have counted";
}

// A run with a restart at 10 minutes: the second process's first minute (its
// long-lived clients not back yet) and a process too short to judge do not
// count; a leak in a process that lived long enough does.
struct RestartCase {
    const char* name;
    double secondEnds;            // -1: it runs to the end of the run, at 30 minutes
    size_t threadsPerSixMinutes;  // the second process's growth once settled
    bool passes;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class SoakFlatnessAcrossARestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(SoakFlatnessAcrossARestart, JudgesEachProcessFromAMinuteAfterItListened) {
    const RestartCase& c = GetParam();
    SoakFindings f;
    f.seconds = 1800;
    f.windowFromSeconds = 300;
    f.runs.resize(2);
    f.runs[0].ended = 600;
    f.runs[1].started = f.runs[1].listening = 610;
    f.runs[1].ended = c.secondEnds;
    const double end = c.secondEnds < 0 ? f.seconds : c.secondEnds;
    for (double t = 0; t < 600; t += 10) f.samples.push_back(sampleAt(t, 4680));
    for (double t = 610; t < end; t += 10) {
        Sample s = sampleAt(t, 4680, t < 640 ? 12 : 16, t < 640 ? 8 : 12 + c.threadsPerSixMinutes * size_t(t / 360));
        s.run = 1;
        f.samples.push_back(s);
    }
    judge(f);
    for (const Criterion& criterion : f.criteria) {
        if (criterion.name == "descriptors flat") {
            EXPECT_TRUE(criterion.passed) << criterion.figure;
        }
        if (criterion.name == "threads flat") {
            EXPECT_EQ(criterion.passed, c.passes) << criterion.figure;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SoakFlatnessAcrossARestart,
                         ::testing::Values(RestartCase{"SettlingAfterTheRestartDoesNotCount", -1, 0, true},
                                           RestartCase{"ALeakInTheSecondProcessShows", -1, 1, false},
                                           RestartCase{"ASecondProcessTooShortToJudgeIsLeftOut", 760, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One holding grows, the others stay: only its criterion may move, with its
// own unit and limit.
struct GrowthCase {
    const char* name;
    long residentPerStep;  // each step is 6 minutes, a tenth of an hour
    size_t descriptorsPerStep;
    size_t threadsPerStep;
    const char* criterion;
    const char* figure;
    bool passes;
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class SoakFlatness : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(SoakFlatness, EachHoldingIsJudgedByItsOwnSlope) {
    const GrowthCase& c = GetParam();
    SoakFindings f;
    for (int i = 0; i <= 10; ++i)
        f.samples.push_back(sampleAt(360.0 * i, 4680 + c.residentPerStep * i, 16 + c.descriptorsPerStep * i,
                                     12 + c.threadsPerStep * i));
    judge(f);
    for (const char* name : {"resident memory flat", "descriptors flat", "threads flat"}) {
        const Criterion* found = nullptr;
        for (const Criterion& criterion : f.criteria)
            if (criterion.name == name) found = &criterion;
        ASSERT_NE(found, nullptr) << name;
        const bool growing = std::string(name) == c.criterion;
        if (growing) {
            EXPECT_EQ(found->figure, c.figure);
            EXPECT_EQ(found->passed, c.passes) << found->figure << " against " << found->limit;
        } else {
            EXPECT_TRUE(found->passed) << name << ": " << found->figure;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, SoakFlatness,
    ::testing::Values(
        GrowthCase{"ResidentMemoryPastItsLimit", 300, 0, 0, "resident memory flat", "+3000.0 KiB/h", false},
        GrowthCase{"ResidentMemoryWithinItsLimit", 200, 0, 0, "resident memory flat", "+2000.0 KiB/h", true},
        GrowthCase{"OneDescriptorEverySixMinutes", 0, 1, 0, "descriptors flat", "+10.0 descriptors/h", false},
        GrowthCase{"OneThreadEverySixMinutes", 0, 0, 1, "threads flat", "+10.0 threads/h", false}),
    [](const auto& info) { return std::string(info.param.name); });

// While the robot side misbehaves, a reply about it is judged by its form. A
// controller that closed the connection leaves the daemon's record at 3, and
// the status query is then answered in full: a right answer, not a wrong one.
TEST(SoakRobotSide, AStatusAnsweredInFullWithAnyNotRunningValueIsWellFormed) {
    const std::string refusal(16, '\0');
    auto status = [](int running) {
        return fmt::format(R"({{"Command":"getRobotStatus","FailMessage":"","ResponseSuccess":"1",)"
                           R"("RobotControlMode":0,"RobotProgramRunning":{},"SetOfResponses":[]}})"
                           "\n",
                           running);
    };
    struct Case {
        std::string reply;
        bool wellFormed;
    };
    const Case cases[] = {
        {refusal, true},
        {status(0), true},
        {status(2), true},
        {status(3), true},
        {status(1), false},  // a program runs: it had to be refused
        {status(3).substr(0, 60), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(robotSideReplyWellFormed("getRobotStatus", c.reply, "}\n"), c.wellFormed) << c.reply;
    }
}

}  // namespace
}  // namespace gripperd::bench
