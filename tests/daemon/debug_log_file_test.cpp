/*
 * Tests the debug-log helpers in a temporary directory. pruneOldLogFiles removes entries whose
 * modification time lies strictly before now minus 120 hours, and leaves alone what it cannot
 * remove. It and createNewKLogFile carry on without error when the directory is missing.
 * kLogFilePath builds the file name, and DebugLog writes timestamped lines that append to an
 * existing file. Each test that makes a directory removes it at its end.
 */
#include "daemon/debug_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"

using namespace gripperd;
namespace fs = std::filesystem;

namespace {

// Sets both access and modification time to t at nanosecond precision on the path itself, not a
// symlink's target. For example, ns 1'500'000'001 gives tv_sec 1 and tv_nsec 500'000'001. A failed
// call fails the test, but ASSERT_EQ in this void helper returns only from the helper.
void setMtime(const std::string& path, std::chrono::system_clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(DebugLogFile, PrunesEntriesStrictlyOlderThanFiveDays) {
    const std::string dir = gripperd::testing::makeTempDir();
    const auto now = std::chrono::system_clock::now();
    const auto cutoff = now - std::chrono::hours(120);
    const struct {
        std::string name;
        bool directory;
        bool nonEmpty;
        std::chrono::system_clock::time_point mtime;
        bool kept;
    } entries[] = {
        {"debugK_1.klog", false, false, cutoff, true},                                 // exactly 120 h: stays
        {"debugK_2.klog", false, false, cutoff - std::chrono::seconds(1), false},      // a second older: goes
        {"debugK_3.klog", false, false, cutoff - std::chrono::nanoseconds(1), false},  // strictly older
        {"notes.txt", false, false, cutoff - std::chrono::hours(1), false},            // whatever its name
        {"recent.klog", false, false, now - std::chrono::hours(1), true},
        {"old-empty-dir", true, false, cutoff - std::chrono::hours(1), false},
        {"old-full-dir", true, true, cutoff - std::chrono::hours(1), true},  // cannot be removed
    };
    for (const auto& e : entries) {
        const std::string path = dir + "/" + e.name;
        if (e.directory) {
            fs::create_directory(path);
            if (e.nonEmpty) std::ofstream(path + "/inner") << "x";
        } else {
            std::ofstream(path) << "x";
        }
        // The time is set last because writing the file, or creating "inner" in a directory, moves
        // its modification time to now.
        setMtime(path, e.mtime);
    }
    // The same now that produced cutoff is passed in, so the boundary entries sit exactly 120
    // hours back, with no clock drift between setup and pruning.
    pruneOldLogFiles(dir + "/", now);
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir + "/" + e.name), e.kept) << e.name;
    fs::remove_all(dir);
}

TEST(DebugLogFile, MissingDirectoryIsNotAnError) {
    pruneOldLogFiles("/nonexistent/dir/", std::chrono::system_clock::now());
    // With no directory, createNewKLogFile yields a DebugLog without a file instead of throwing.
    // The test passes as long as neither call throws.
    DebugLog log = createNewKLogFile("/nonexistent/dir/");
    EXPECT_FALSE(log.hasFile());
    log.log("dropped", 1);  // lines go nowhere, silently
}

TEST(DebugLogFile, NameJoinsDirectoryAndTimestampWithOneSlash) {
    // A trailing slash on the directory adds no second slash, and a missing one is supplied.
    EXPECT_EQ(kLogFilePath("K_LOGS/rs485DebugK/", 1720785600000), "K_LOGS/rs485DebugK/debugK_1720785600000.klog");
    EXPECT_EQ(kLogFilePath("K_LOGS/rs485DebugK", 5), "K_LOGS/rs485DebugK/debugK_5.klog");
}

TEST(DebugLogFile, LinesCarryDateAndTimeAndAppend) {
    const std::string dir = gripperd::testing::makeTempDir();
    const std::string path = dir + "/same.klog";
    for (int start = 0; start < 2; ++start) {
        // Two starts in the same millisecond share a name: the second appends.
        DebugLog log(UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666)));
        log.log("start", start);
    }
    std::ifstream in(path);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // The stamp is YYYY/MM/DD HH:MM:SS and a space. regex_match must cover the whole line, so
    // nothing may follow the message and its number.
    const std::string stamp = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ";
    EXPECT_TRUE(std::regex_match(first, std::regex(stamp + "start 0"))) << first;
    EXPECT_TRUE(std::regex_match(second, std::regex(stamp + "start 1"))) << second;
    fs::remove_all(dir);
}

}  // namespace
