#pragma once
// What make bench measures and how it is written down: each section of the run
// gives rows of one table (figure, daemon, reference, ratio, target, met), a few
// lines of its own, and latency samples for the distribution plot.
//
// The machines are shared and noisy, so a figure is, wherever it can be, a ratio
// to a reference measured in the same run, the two taking turns round by round;
// the figure kept is the median over the rounds.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gripperd::bench {

enum class Better { lower, higher };

struct Row {
    std::string figure;         // "one-shot round trip, median"
    double daemon = 0;          // the daemon's figure, in `unit`
    std::string unit;           // "µs", "requests/s", "KiB", "% of a core"
    std::string referenceName;  // "minimal server", "redis-server", "floor"; empty: no reference
    double reference = 0;       // the reference's figure, in `unit`
    Better better = Better::lower;
    // The target: on the ratio daemon / reference when there is a reference, on
    // the daemon's figure itself otherwise. None: the row is there to be read.
    std::optional<double> target;
    std::string note;  // what limits it, where the time goes

    bool hasReference() const { return !referenceName.empty(); }
    double ratio() const;  // daemon / reference; 0 without a reference
    // Whether the target is met; none when the row has no target.
    std::optional<bool> met() const;
    std::string targetText() const;  // "≤ 1.10", "≥ 0.95 of redis-server", "≤ 4096 KiB"
};

// Round-trip times of one side of a comparison, for the distribution plot.
struct Distribution {
    std::string plot;  // which picture: samples of one plot share axes ("one-shot", "long-lived 8")
    std::string name;  // the curve: "gripperd", "minimal server"
    std::vector<double> micros;
};

struct Section {
    std::string title;
    std::vector<Row> rows;
    std::string text;  // Markdown below the table: how it was measured, what limits it
    std::vector<Distribution> distributions;
};

// Where the run's programs are and what it may use. Every section runs inside
// scripts/sandbox (a network namespace of its own, /dev/ttyTool free to link).
struct BenchEnv {
    std::string gripperd;        // the daemon under test
    std::string minimalServer;   // bench/minimal_server: the one-shot reference
    std::string redisServer;     // redis-server, the long-lived reference
    std::string microBenchmark;  // bench/micro_bench (Google Benchmark)
    std::string workdir;         // scratch space of this run
    int rounds = 5;              // of every interleaved comparison
    bool quick = false;          // a smoke run: fewer requests and shorter rounds, figures not to be kept
};

// Statistics of a sample; the vector is taken by value and sorted.
double median(std::vector<double> values);
double percentile(std::vector<double> values, double p);  // p in [0, 100], nearest rank

// Runs `reference` and `daemon` alternately, `rounds` times each, the reference
// first; returns each side's figure per round.
struct Paired {
    std::vector<double> daemon;
    std::vector<double> reference;
};
Paired interleave(int rounds, const std::function<double()>& reference, const std::function<double()>& daemon);

// The report: Markdown with the machine, kernel, commit and the table, the
// sections' own text, and one PNG of the distributions (drawn by gnuplot).
// Returns the Markdown file's path, or "" when it could not be written.
struct RunInfo {
    std::string date;
    std::string commit;
    std::string reportDir;
    std::string workdir;
};
std::string writeReport(const RunInfo& info, const std::vector<Section>& sections);

// The table alone, as printed at the end of the run.
std::string tableText(const std::vector<Section>& sections);

}  // namespace gripperd::bench
