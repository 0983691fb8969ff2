/*
 * Turns the sections' rows into a Markdown table and a report file, and holds the small statistics
 * the sections use. tableText formats each Row through number(), ratio(), targetText() and met().
 * writeReport creates the report directory and has drawDistributions write one CDF data file per
 * curve and a gnuplot script into the workdir, then run gnuplot. After that it writes the
 * Markdown: the machine, the table, the rows' notes, the image link (only when gnuplot succeeded)
 * and each section's text. percentile and median sort their own copy of the samples, and
 * interleave alternates the reference and daemon calls.
 */
#include "bench_table.h"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace gripperd::bench {

namespace {

// Values from 1000 up get no decimals, values from 10 up get one, and smaller ones get three
// significant figures. For example, 12345.6 gives "12346", 42.17 gives "42.2" and 0.01234 gives
// "0.0123".
std::string number(double value) {
    if (value == 0) return "0";
    const double magnitude = std::fabs(value);
    if (magnitude >= 1000) return fmt::format("{:.0f}", value);
    if (magnitude >= 10) return fmt::format("{:.1f}", value);
    return fmt::format("{:.3g}", value);
}

// Kernel name, release and machine from uname, for the report's machine line. The result is
// "unknown" when uname fails.
std::string kernel() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// An empty target becomes a single space, like the table's other blank cells.
std::string cell(const std::string& text) { return text.empty() ? " " : text; }

// One data file per curve, the samples sorted, with the fraction at or below each.
std::string cdfFile(const Distribution& d, const std::string& workdir, size_t index) {
    // The running index gives each curve its own file, even when several curves share a plot name.
    const std::string path = fmt::format("{}/cdf-{}.dat", workdir, index);
    std::vector<double> sorted = d.micros;
    std::sort(sorted.begin(), sorted.end());
    std::ofstream out(path);
    // Each line holds a sample and the fraction of samples at or below it. Samples {30, 10, 20}
    // give "10 0.333", "20 0.667" and "30 1".
    for (size_t i = 0; i < sorted.size(); ++i) out << sorted[i] << " " << double(i + 1) / sorted.size() << "\n";
    return path;
}

// One panel per plot name, the curves of that plot in it, time on a log scale.
bool drawDistributions(const std::vector<Section>& sections, const std::string& png, const std::string& workdir,
                       const std::string& title) {
    // plots groups the curves by plot name. order keeps the names in first-seen order, because the
    // map would sort them.
    std::map<std::string, std::vector<const Distribution*>> plots;
    std::vector<std::string> order;
    for (const Section& s : sections) {
        for (const Distribution& d : s.distributions) {
            // An empty sample set gets no curve. If every set is empty, nothing is drawn and
            // writeReport leaves out the image link.
            if (d.micros.empty()) continue;
            if (!plots.count(d.plot)) order.push_back(d.plot);
            plots[d.plot].push_back(&d);
        }
    }
    if (order.empty()) return false;
    // From two plots on there are two columns. For example, 3 plots give 2 columns and 2 rows, in
    // a 1200×840 image.
    const size_t columns = order.size() > 1 ? 2 : 1;
    const size_t rows = (order.size() + columns - 1) / columns;
    const std::string script = workdir + "/bench-plot.gp";
    {
        std::ofstream out(script);
        out << fmt::format("set terminal png size {},{}\n", 600 * columns, 420 * rows) << "set output '" << png << "'\n"
            << fmt::format("set multiplot layout {},{} title '{}'\n", rows, columns, title)
            << "set logscale x\nset grid\nset key right bottom\nset xlabel 'round trip, µs'\n"
            << "set ylabel 'fraction of requests'\nset yrange [0:1]\n";
        // index runs across the curves of all plots, so no two cdfFile paths collide.
        size_t index = 0;
        for (const std::string& plot : order) {
            out << "set title '" << plot << "'\nplot ";
            bool first = true;
            for (const Distribution* d : plots[plot]) {
                out << (first ? "" : ", ") << "'" << cdfFile(*d, workdir, index++) << "' using 1:2 with lines lw 2 "
                    << "title '" << d->name << "'";
                first = false;
            }
            out << "\n";
        }
        out << "unset multiplot\n";
    }
    // True only when gnuplot exits with 0. Its error output is discarded.
    return std::system(("gnuplot '" + script + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace

// Gives 0 both without a reference and with a zero reference, so the ratio column never divides by
// zero.
double Row::ratio() const { return hasReference() && reference != 0 ? daemon / reference : 0; }

std::optional<bool> Row::met() const {
    if (!target) return std::nullopt;
    if (hasReference() && reference == 0) return false;  // nothing to compare with is no proof
    // With a reference, the target applies to the ratio. For example, daemon 110, reference 100
    // and a target of 1.10 with lower better: 1.10 ≤ 1.10, so the target is met.
    const double value = hasReference() ? ratio() : daemon;
    return better == Better::lower ? value <= *target : value >= *target;
}

std::string Row::targetText() const {
    if (!target) return "";
    const char* sign = better == Better::lower ? "≤" : "≥";
    // Ratio targets are shown with two decimals and no unit; absolute targets go through number()
    // and carry the unit.
    if (hasReference()) return fmt::format("{} {:.2f}", sign, *target);
    return fmt::format("{} {} {}", sign, number(*target), unit);
}

double median(std::vector<double> values) { return percentile(std::move(values), 50); }

// Uses the nearest rank, rank = ceil(p / 100 · n), and takes the rank-th smallest value. For 5
// values and p = 50, rank is 3 and the index is 2, the middle value. An empty sample gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100 * double(values.size()));
    // A rank below 1 (p = 0) is taken as the smallest value, and a rank past n (p above 100) as
    // the largest.
    const size_t index = rank < 1 ? 0 : std::min(values.size() - 1, size_t(rank) - 1);
    return values[index];
}

// Within each round the reference goes first and the daemon follows. Each vector ends with
// `rounds` entries, or none when rounds ≤ 0.
Paired interleave(int rounds, const std::function<double()>& reference, const std::function<double()>& daemon) {
    Paired out;
    for (int i = 0; i < rounds; ++i) {
        out.reference.push_back(reference());
        out.daemon.push_back(daemon());
    }
    return out;
}

std::string tableText(const std::vector<Section>& sections) {
    std::string out = "| Figure | gripperd | Reference | Ratio | Target | Met |\n|---|---|---|---|---|---|\n";
    for (const Section& s : sections) {
        for (const Row& r : s.rows) {
            // A missed target shows as a bold "no", and a row without a target leaves the Met cell
            // blank.
            const std::optional<bool> met = r.met();
            out += fmt::format(
                "| {} | {} {} | {} | {} | {} | {} |\n", r.figure, number(r.daemon), r.unit,
                r.hasReference() ? fmt::format("{} {} ({})", number(r.reference), r.unit, r.referenceName) : " ",
                r.hasReference() ? fmt::format("{:.2f}", r.ratio()) : " ", cell(r.targetText()),
                met ? (*met ? "yes" : "**no**") : " ");
        }
    }
    return out;
}

std::string writeReport(const RunInfo& info, const std::vector<Section>& sections) {
    // This overload of create_directories throws filesystem_error when the directory cannot be
    // made.
    std::filesystem::create_directories(info.reportDir);
    const std::string stem = info.date + "-" + info.commit;
    const std::string md = info.reportDir + "/" + stem + ".md";
    const std::string png = info.reportDir + "/" + stem + ".png";
    // The plot is drawn before the Markdown, so the image link is written only when gnuplot
    // succeeded.
    const bool plotted =
        drawDistributions(sections, png, info.workdir, fmt::format("gripperd {} {}", info.date, info.commit));

    std::ofstream out(md);
    out << "# make bench, " << info.date << ", commit " << info.commit << "\n\n"
        << fmt::format("Machine: {} cores, {}.\n\n", sysconf(_SC_NPROCESSORS_ONLN), kernel())
        << "Each ratio is the daemon's figure over its reference's, both measured in this run, taking turns; "
           "each figure is the median over the rounds.\n\n"
        << tableText(sections) << "\n";
    // The notes heading is written once, before the first row that has a note. With no notes there
    // is no heading.
    bool notes = false;
    for (const Section& s : sections) {
        for (const Row& r : s.rows) {
            if (r.note.empty()) continue;
            if (!notes) out << "Notes on the rows:\n\n";
            notes = true;
            out << "- **" << r.figure << "**: " << r.note << "\n";
        }
    }
    if (notes) out << "\n";
    if (plotted) out << "![round-trip distributions](" << stem << ".png)\n\n";
    for (const Section& s : sections) {
        if (s.text.empty()) continue;
        out << "## " << s.title << "\n\n" << s.text << "\n\n";
    }
    // close() flushes the file, so the stream state afterwards also covers failed writes. A file
    // that could not be opened leaves the stream failed as well, and the result is then "".
    out.close();
    return out ? md : "";
}

}  // namespace gripperd::bench
