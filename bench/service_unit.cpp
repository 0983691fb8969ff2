/*
 * Reads a service unit into a RestartPolicy: readRestartPolicy loads the file and hands its text
 * to parseRestartPolicy, which scans key=value lines for RestartSec and RestartForceExitStatus.
 * Time spans go through timeSpanOf, which sums each whitespace-separated word by its unit suffix,
 * with numberOf checking the number part. Failures come back in the policy's error field rather
 * than as exceptions.
 */
#include "service_unit.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

namespace gripperd::bench {

namespace {

// Only a parse that consumes the whole text counts: "1.5x" stops at 'x', so it gives nullopt.
std::optional<double> numberOf(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A time span as units write it: "1" (seconds), "500ms", "1min 30s".
std::optional<std::chrono::milliseconds> timeSpanOf(const std::string& text) {
    std::istringstream words(text);
    double ms = 0;
    bool any = false;
    for (std::string word; words >> word; any = true) {
        // The unit starts at the first character that is neither a digit nor a dot, so "500ms"
        // splits into 500 and "ms". A word with no leading digits, like "min", leaves an empty
        // number, which numberOf rejects.
        const size_t unitAt = word.find_first_not_of("0123456789.");
        const std::string_view unit = unitAt == std::string::npos ? "" : std::string_view(word).substr(unitAt);
        const auto value =
            numberOf(std::string_view(word).substr(0, unitAt == std::string::npos ? word.size() : unitAt));
        if (!value) return std::nullopt;
        // For example, "1min 30s" gives 60000 + 30000 = 90000 ms.
        if (unit == "ms" || unit == "msec")
            ms += *value;
        else if (unit.empty() || unit == "s" || unit == "sec")
            ms += *value * 1000;
        else if (unit == "m" || unit == "min")
            ms += *value * 60'000;
        else
            return std::nullopt;
    }
    // Empty or all-blank text has no words, so it is no time span.
    if (!any) return std::nullopt;
    // The cast truncates any fraction of a millisecond.
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

}  // namespace

RestartPolicy parseRestartPolicy(const std::string& unitText) {
    RestartPolicy policy;
    bool statusGiven = false;
    std::istringstream lines(unitText);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        // Blank lines, '#' comments and lines without '=' (such as section headers) are skipped.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "RestartSec") {
            const auto span = timeSpanOf(value);
            if (!span) {
                policy.error = "RestartSec=" + value + " is no time span";
                // A bad RestartSec ends parsing at once, so the lines after it are never read.
                return policy;
            }
            policy.restartSec = *span;
        } else if (key == "RestartForceExitStatus") {
            statusGiven = true;
            // An empty value clears the statuses gathered so far, and later lines add to the list
            // again.
            if (value.empty()) policy.forceExitStatus.clear();
            std::istringstream words(value);
            for (std::string word; words >> word;) {
                int status = 0;
                const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), status);
                // Words that are not whole integers, such as signal names, are dropped without an
                // error.
                if (ec == std::errc() && end == word.data() + word.size()) policy.forceExitStatus.insert(status);
            }
        }
    }
    // No RestartForceExitStatus line, or one holding only signal names, leaves the set empty, and
    // that counts as an error.
    if (!statusGiven || policy.forceExitStatus.empty()) policy.error = "the unit restarts on no exit status";
    return policy;
}

RestartPolicy readRestartPolicy(const std::string& unitPath) {
    std::ifstream in(unitPath);
    if (!in) {
        RestartPolicy policy;
        policy.error = "cannot read " + unitPath;
        return policy;
    }
    RestartPolicy policy = parseRestartPolicy(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!policy.error.empty()) policy.error = unitPath + ": " + policy.error;
    return policy;
}

}  // namespace gripperd::bench
