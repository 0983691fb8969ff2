// The micro section: runs bench/micro_bench (Google Benchmark) and turns each
// "<path>/ours" and "<path>/reference" pair of its results into one row.
#include <fcntl.h>
#include <rapidjson/document.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sections.h"

extern char** environ;

namespace gripperd::bench {

namespace {

// What each pair compares, in the order of the table.
struct Pair {
    const char* name;  // the benchmarks' common prefix
    const char* figure;
    const char* referenceName;
    const char* note;  // what ours does on top of the reference
};

// The notes say where the time goes, from perf on micro_bench in this tree.
const Pair kPairs[] = {
    {"decode-one-shot", "request decoder, one-shot command", "rapidjson DOM parse",
     "perf: JsonDocument::parse 35 % (the copy with the quotes turned, our pass over numbers and escapes, the "
     "reader and the tree, inlined), the mapping onto the request record 15 %, key comparison 6 %: our pass and the "
     "mapping are what a DOM parse does not do"},
    {"decode-long-lived", "request decoder, long-lived block command", "rapidjson DOM parse",
     "perf: JsonDocument::parse 42 % (the copy, our pass over numbers and escapes, the reader and the tree, "
     "inlined), the reader's string and number steps 13 %, the mapping and key comparison 17 %, the literal "
     "integers' range checks 2 %"},
    {"json-reply", "JSON writer, gripper state reply", "rapidjson Writer",
     "perf: appendQuoted 43 % (finding the bytes to escape), the comma logic 14 %, digits 8 %"},
    {"state-record", "state record encoding", "memcpy packing", "the field table's walk unrolls at compile time"},
    {"rtu-frame", "RTU frame build, verify, decode", "hand-written framing",
     "perf: crc16 is 60 % of both; the rest is the Result wrapping and the virtual calls"},
    {"crc", "CRC-16 over a 37-byte reply", "bitwise CRC", "one table look-up per byte against eight shifts"},
};

// Runs the program with its standard output into `outPath`; its exit status, or
// -1 when it could not be started.
int runTo(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double toNanoseconds(double value, const std::string& unit) {
    if (unit == "us") return value * 1e3;
    if (unit == "ms") return value * 1e6;
    if (unit == "s") return value * 1e9;
    return value;
}

// The median CPU time per operation of each benchmark, by name; an error text
// in `error` when the output is not what Google Benchmark writes.
std::map<std::string, double> medians(const std::string& json, std::string& error) {
    std::map<std::string, double> out;
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("benchmarks") || !doc["benchmarks"].IsArray()) {
        error = "micro_bench wrote no JSON report";
        return out;
    }
    for (const auto& b : doc["benchmarks"].GetArray()) {
        if (!b.IsObject() || !b.HasMember("run_name") || !b.HasMember("cpu_time") || !b.HasMember("time_unit"))
            continue;
        if (b.HasMember("error_occurred") && b["error_occurred"].IsTrue()) {
            error += fmt::format("{}: {}; ", b["run_name"].GetString(),
                                 b.HasMember("error_message") ? b["error_message"].GetString() : "failed");
            continue;
        }
        if (!b.HasMember("aggregate_name") || std::string(b["aggregate_name"].GetString()) != "median") continue;
        out[b["run_name"].GetString()] = toNanoseconds(b["cpu_time"].GetDouble(), b["time_unit"].GetString());
    }
    return out;
}

}  // namespace

Section runMicroBenchmarks(const BenchEnv& env) {
    Section section{"Micro benchmarks", {}, "", {}};
    // Repetitions of all benchmarks are shuffled among each other, so ours and
    // its reference take turns over the run rather than meeting different
    // stretches of a shared machine's load.
    const int repetitions = env.quick ? 2 : std::max(env.rounds, 5);
    const std::string minTime = env.quick ? "0.01" : "0.2";
    const std::string outPath = env.workdir + "/micro_bench.json";
    const std::string errPath = env.workdir + "/micro_bench.log";
    const int status =
        runTo({env.microBenchmark, "--benchmark_format=json", fmt::format("--benchmark_repetitions={}", repetitions),
               "--benchmark_report_aggregates_only=true", "--benchmark_enable_random_interleaving=true",
               "--benchmark_min_time=" + minTime},
              outPath, errPath);
    std::string error;
    const std::map<std::string, double> ns = medians(readFile(outPath), error);
    if (status != 0) error = fmt::format("micro_bench exited with {}: {} ", status, readFile(errPath)) + error;

    for (const Pair& pair : kPairs) {
        const auto ours = ns.find(std::string(pair.name) + "/ours");
        const auto reference = ns.find(std::string(pair.name) + "/reference");
        if (ours == ns.end() || reference == ns.end()) {
            error += fmt::format("{}: no result; ", pair.name);
            continue;
        }
        Row row;
        row.figure = pair.figure;
        row.daemon = ours->second;
        row.unit = "ns";
        row.referenceName = pair.referenceName;
        row.reference = reference->second;
        row.better = Better::lower;
        row.target = 1.0;
        row.note = pair.note;
        section.rows.push_back(std::move(row));
    }

    section.text = fmt::format(
        "bench/micro_bench (Google Benchmark): each of the daemon's hot paths beside a simple program doing the same "
        "job on the same input. {} repetitions of every benchmark, at least {} s each, shuffled among each other "
        "(`--benchmark_enable_random_interleaving`); the figure is the median CPU time per operation. The inputs: "
        "`{{\"Command\":\"serialHub_S_Grip\",\"CommandParam1\":1}}` and a block store "
        "(`iolHub_setNewProcessData_Num` with four output fields) for the decoder, the reply to "
        "`iolHub_getGripperState` for the writer, and the IO-Link cycle's process data read (function 4, 17 "
        "registers) and its 39-byte reply for the framing and the CRC. The rtu-frame reference uses the same CRC "
        "function, so that pair compares the framing alone.\n",
        repetitions, minTime);
    // The report prints the table without the rows' notes.
    section.text += "\nWhere the time goes:\n\n";
    for (const Row& row : section.rows) section.text += fmt::format("- {}: {}\n", row.figure, row.note);
    if (!error.empty()) section.text += "\n**Not all results came back:** " + error + "\n";
    return section;
}

}  // namespace gripperd::bench
