/*
 * Parses a scenario's text into steps sorted by time and plays them on a background thread against
 * a GripperSim. parseScenario rejects the whole text at its first bad line. loadScenario only
 * reads the file and puts its path in front of any error. ScenarioPlayer waits on its condition
 * variable until each step's deadline, runs the step through runControlCommand, and hands the
 * reply to the report callback.
 */
#include "scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/console.h"
#include "control.h"

namespace gripperd::sim {

namespace {

// The longest wait a step may ask for: a day.
constexpr uint64_t kLongestStepMs = 24ull * 3600 * 1000;

}  // namespace

Result<std::vector<ScenarioStep>> parseScenario(std::string_view text) {
    std::vector<ScenarioStep> steps;
    int number = 0;
    while (!text.empty()) {
        std::string_view line = console::takeLine(text);
        // Counted before any line is skipped, so an error's number is the line's place in the
        // file, blank and # lines included.
        ++number;
        // Drops the carriage return of CRLF line ends so that it does not stick to the last word.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> words = console::splitWords(line);
        if (words.empty() || words[0].starts_with('#')) continue;
        auto refuse = [&](const std::string& why) {
            return fail<std::vector<ScenarioStep>>(fmt::format("line {}: {}", number, why));
        };
        if (words[0] != "at" || words.size() < 3) return refuse("expected \"at MS COMMAND\"");
        const auto ms = parseNumber(words[1]);
        if (!ms || *ms > kLongestStepMs) return refuse(fmt::format("bad time '{}' (milliseconds)", words[1]));
        if (!isControlCommand(words[2])) return refuse(fmt::format("unknown command '{}'", words[2]));
        // The command is cut from the line at the third word's offset instead of being rejoined
        // from the words, so its inner spacing stays as typed and only trailing blanks are
        // trimmed; "at 500 part 1 40" stores "part 1 40".
        const size_t from = static_cast<size_t>(words[2].data() - line.data());
        std::string_view command = line.substr(from);
        while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) command.remove_suffix(1);
        steps.push_back({Millis(static_cast<int64_t>(*ms)), std::string(command), number});
    }
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return {std::move(steps), {}};
}

Result<std::vector<ScenarioStep>> loadScenario(const std::string& path) {
    std::ifstream file(path);
    if (!file) return fail<std::vector<ScenarioStep>>(fmt::format("{}: {}", path, errnoText(errno)));
    std::stringstream text;
    text << file.rdbuf();
    auto steps = parseScenario(text.str());
    if (!steps.ok()) return fail<std::vector<ScenarioStep>>(fmt::format("{}: {}", path, steps.error.text()));
    return steps;
}

ScenarioPlayer::ScenarioPlayer(GripperSim& sim, std::vector<ScenarioStep> steps,
                               std::function<void(const std::string&)> report, std::function<void()> quit)
    : sim_(sim),
      steps_(std::move(steps)),
      report_(std::move(report)),
      quit_(std::move(quit)),
      thread_([this](std::stop_token stop) { play(stop); }) {}

// The wait in play also ends on the stop request itself; the jthread member's own destructor then
// joins the thread after this body.
ScenarioPlayer::~ScenarioPlayer() {
    thread_.request_stop();
    wake_.notify_all();
}

void ScenarioPlayer::play(const std::stop_token& stop) {
    const auto start = Clock::now();
    for (const ScenarioStep& step : steps_) {
        {
            // Each deadline is start plus the step's time, so times are offsets from the start of
            // play, not gaps. A deadline already past because an earlier command ran long means no
            // wait. The predicate is always false, so only the deadline or a stop ends the wait.
            std::unique_lock lock(mu_);
            (void)wake_.wait_until(lock, stop, start + step.at, [] { return false; });
            if (stop.stop_requested()) return;
        }
        const console::Reply reply = runControlCommand(sim_, step.command);
        for (const std::string& line : reply.lines) {
            // On an error the reply's last line is the error text, which goes into the summary
            // line below, so it is left out here; comparing addresses singles out that one
            // element.
            if (reply.ok || &line != &reply.lines.back()) report_("scenario:   " + line);
        }
        report_(fmt::format("scenario: at {} ms (line {}): {}: {}", step.at.count(), step.line, step.command,
                            reply.ok ? "ok" : "error: " + (reply.lines.empty() ? "" : reply.lines.back())));
        // Quitting returns without the "played to the end" line.
        if (reply.quit) {
            quit_();
            return;
        }
    }
    report_("scenario: played to the end");
}

}  // namespace gripperd::sim
