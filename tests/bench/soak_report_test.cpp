// The soak's slopes: whether the daemon's resident memory, descriptors and
// threads stayed flat is decided by them, so they are checked against series
// whose slope is known.
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace gripperd::bench
