// make bench: what the daemon costs, each figure beside a reference measured in
// the same run. Runs inside scripts/sandbox; prints the table and writes it, with
// the distribution plot, to bench/results/<date>-<commit>.md.
#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "bench_table.h"
#include "sections.h"

namespace {

using namespace gripperd::bench;

// Local date as YYYY-MM-DD. The ten characters and the terminator fit the 16-byte buffer. The
// report file is named from this date and the commit.
std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return text;
}

// Pairs a name that --only accepts with the function that runs that section.
struct SectionEntry {
    const char* name;
    Section (*run)(const BenchEnv&);
};

// Sections run in this order, and their rows appear in the table in the same order.
constexpr SectionEntry kSections[] = {
    {"one-shot", runOneShotRoundTrip}, {"long-lived", runLongLivedThroughput},
    {"serial", runSerialLine},         {"footprint", runFootprint},
    {"start-up", runStartUp},          {"micro", runMicroBenchmarks},
};

const char* const kUsage =
    "usage: bench --gripperd PATH --minimal-server PATH --redis-server PATH --micro-benchmark PATH\n"
    "             --report-dir DIR --workdir DIR --commit HASH [--rounds N] [--only a,b] [--quick 1]\n"
    "sections: one-shot long-lived serial footprint start-up micro\n";

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    // Arguments are read as flag/value pairs, so "--rounds 3" sets args["--rounds"] to "3". A last
    // flag with no value after it is dropped, and a repeated flag keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    // Any missing required flag prints the usage and exits with status 2 before any section runs.
    for (const char* required : {"--gripperd", "--minimal-server", "--redis-server", "--micro-benchmark",
                                 "--report-dir", "--workdir", "--commit"}) {
        if (!args.count(required)) {
            std::cerr << kUsage;
            return 2;
        }
    }
    BenchEnv env;
    env.gripperd = args["--gripperd"];
    env.minimalServer = args["--minimal-server"];
    env.redisServer = args["--redis-server"];
    env.microBenchmark = args["--micro-benchmark"];
    env.workdir = args["--workdir"];
    // std::stoi throws on a value that does not start with a number, which ends the run.
    if (args.count("--rounds")) env.rounds = std::stoi(args["--rounds"]);
    // Any value other than "0" turns quick mode on.
    env.quick = args.count("--quick") && args["--quick"] != "0";

    std::set<std::string> only;
    if (args.count("--only")) {
        std::istringstream list(args["--only"]);
        // "--only serial,micro" yields {"serial", "micro"}. A name that matches no section selects
        // nothing.
        for (std::string name; std::getline(list, name, ',');) only.insert(name);
    }
    std::vector<Section> sections;
    for (const SectionEntry& entry : kSections) {
        // An empty set runs every section.
        if (!only.empty() && !only.count(entry.name)) continue;
        std::cout << "bench: " << entry.name << " ..." << std::endl;
        const auto began = std::chrono::steady_clock::now();
        sections.push_back(entry.run(env));
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // The section's wall time is truncated to whole seconds when printed.
        std::cout << "bench: " << entry.name << " took " << static_cast<int>(took) << " s" << std::endl;
    }
    std::cout << "\n" << tableText(sections);
    // Quick figures are not kept, so nothing is written to the report directory.
    if (env.quick) {
        std::cout << "bench: a quick run; no report written\n";
        return 0;
    }
    const std::string report = writeReport({today(), args["--commit"], args["--report-dir"], env.workdir}, sections);
    // writeReport returns an empty path when the Markdown could not be written, and the run then
    // exits with status 1.
    if (report.empty()) {
        std::cerr << "bench: the report could not be written\n";
        return 1;
    }
    std::cout << "bench: report " << report << "\n";
    return 0;
}
