// `make run`'s cell, started the way make starts it, inside this test's own
// network (the sandbox's): it comes up on the daemon's ports, says so in a few
// lines, refuses to start twice, and a Ctrl-C leaves nothing running.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "built_program.h"
#include "child_process.h"
#include "eventually.h"
#include "tcp_client.h"

using namespace std::chrono_literals;
using gripperd::testing::ChildProcess;
using gripperd::testing::eventually;

namespace {

bool listening(uint16_t port) { return gripperd::testing::connectLoopback(port).valid(); }

// Where the cell says its logs stay, from its last line ("" when it did not say).
std::string logDirectory(const std::string& out) {
    const std::string said = "make run: stopped; the logs stay in ";
    const size_t at = out.rfind(said);
    if (at == std::string::npos) return "";
    const size_t from = at + said.size();
    return out.substr(from, out.find('\n', from) - from);
}

TEST(MakeRun, StartsTheCellOnTheDaemonsPortsAndStopsCleanlyOnCtrlC) {
    ASSERT_NE(std::getenv("GRIPPERD_SANDBOX"), nullptr) << "run through scripts/sandbox (ctest does)";
    const std::string workdir = gripperd::testing::makeTempDir();
    const std::string sourceDir = gripperd::testing::builtProgram(SOURCE_DIR);
    const std::string buildDir = gripperd::testing::builtProgram(BUILD_DIR);
    const std::vector<std::string> command = {sourceDir + "/scripts/run-cell", buildDir};
    ChildProcess cell(command, workdir);
    ASSERT_TRUE(cell.waitForOutput("Try from another shell:", 20s)) << cell.output();
    const std::string banner = cell.output();
    for (const char* part : {"127.0.0.1:22446", "gripperd.log", "sim.log", "robot.log", "gripperctl grip --device 1"}) {
        EXPECT_NE(banner.find(part), std::string::npos) << part << "\n" << banner;
    }

    const std::string reply = gripperd::testing::exchange(22446, R"({"Command":"getRobotSettings"})");
    EXPECT_EQ(reply.rfind(R"({"Command":"getRobotSettings","ResponseSuccess":"1",)", 0), 0u) << reply;

    ChildProcess second(command, workdir);
    const auto secondStatus = second.waitExit(10s);
    ASSERT_TRUE(secondStatus.has_value());
    EXPECT_EQ(*secondStatus, 1);
    EXPECT_NE(second.output().find("make run: port 22446 is already taken by gripperd;"), std::string::npos)
        << second.output();
    EXPECT_NE(second.output().find("make run: port 30002 is already taken by robot-sim;"), std::string::npos)
        << second.output();

    ASSERT_EQ(::kill(cell.pid(), SIGINT), 0);
    const auto status = cell.waitExit(10s);
    ASSERT_TRUE(status.has_value()) << cell.output();
    EXPECT_EQ(*status, 0);
    const std::string out = cell.output();
    EXPECT_NE(out.find("make run: stopped; the logs stay in "), std::string::npos) << out;
    // The banner names the checkout, the build and the working directory, whose
    // paths may contain anything ("/work/wt-errors"): only the cell's own words count.
    std::string words = out;
    for (const std::string& path : {sourceDir, buildDir, workdir}) {
        for (size_t at = words.find(path); at != std::string::npos; at = words.find(path, at))
            words.erase(at, path.size());
    }
    EXPECT_EQ(words.find("rror"), std::string::npos) << out;
    for (uint16_t port : {22446, 22555, 30002}) EXPECT_FALSE(listening(port)) << port << " still served";
    gripperd::testing::removeTempDir(workdir);
    // The cell keeps its logs for whoever ran it; here they are this case's to
    // clear up once it passed, and to keep for a look when it failed.
    const std::string logs = logDirectory(out);
    if (HasFailure()) {
        std::cout << "the cell's logs are kept in " << logs << "\n";
    } else if (!logs.empty()) {
        std::filesystem::remove_all(logs);
    }
}

}  // namespace
