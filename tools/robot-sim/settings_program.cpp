/*
 * Implements both sides of the settings file. The serve side formats a SettingsProgramBehaviour
 * and replaces the file through a temporary and a rename. runSettingsProgram, run as "python",
 * reads the file named by ROBOT_SIM_SETTINGS, parses it and carries out its output, delay, hang
 * and exit status. Text values pass through escape when written and unescape when read, so line
 * feeds and carriage returns fit in one key=value line.
 */
#include "settings_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <thread>

#include "common/console.h"
#include "util/unique_fd.h"

namespace gripperd::robotsim {

namespace {

// Works per character, so a backslash followed by n becomes "\\n" and reads back as those two
// characters, not as a line feed.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Other backslashes stay as they are: a value is text to print, not a language.
std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] == '\\' && (next == 'n' || next == 'r' || next == '\\')) {
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Like parseNumber but for int only. Empty text fails inside from_chars.
std::optional<int> parseInt(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

// Loops until every byte is written, because write may take only part of the text. EINTR is
// retried, and any other error stops the loop.
Error writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errnoError(errno);
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Reads to end of file in 4 KiB pieces, retrying EINTR. UniqueFd closes the descriptor on every
// return.
Result<std::string> readFile(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail<std::string>(errnoText(errno));
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail<std::string>(errnoText(errno));
        if (n == 0) return {text, {}};
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The behaviour the environment asks for; the default robot without a file.
Result<SettingsProgramBehaviour> behaviourFromEnvironment() {
    // An unset or empty variable means the default behaviour.
    const char* path = std::getenv(kSettingsFileVariable);
    if (path == nullptr || *path == '\0') return {};
    Result<std::string> text = readFile(path);
    if (!text.ok()) {
        // Only a file that does not exist falls back to the default. A file that exists but cannot
        // be read is an error naming the path.
        if (access(path, F_OK) != 0 && errno == ENOENT) return {};
        return fail<SettingsProgramBehaviour>(std::string(path) + ": " + text.error.text());
    }
    Result<SettingsProgramBehaviour> parsed = parseSettingsProgramBehaviour(text.value);
    if (!parsed.ok()) parsed.error = Error(std::string(path) + ": " + parsed.error.text());
    return parsed;
}

}  // namespace

std::string settingsList(std::string_view runtimeState, std::string_view toolVoltage, std::string_view statusBits,
                         std::string_view toolOutputMode, std::string_view analogIn0, std::string_view analogIn1) {
    std::string out = "[";
    // The separator goes before every value after the first. The defaults give "[1, 24, 1, 0, 0.0,
    // 0.0]\n".
    for (std::string_view value : {runtimeState, toolVoltage, statusBits, toolOutputMode, analogIn0, analogIn1}) {
        if (out.size() > 1) out += ", ";
        out += value;
    }
    return out + "]\n";
}

std::string settingsList(const SettingsValues& v) {
    const char* analogIn = v.toolCommunication ? "0.0" : "1.0";
    return settingsList(v.programRunning ? "2" : "1", std::to_string(v.toolVoltage), v.powerOn ? "1" : "0",
                        std::to_string(v.toolOutputMode), analogIn, analogIn);
}

// Writes every key in a fixed order, including an empty stderr. Parsing the result gives back an
// equal value while exit and delay stay within the parser's ranges.
std::string formatSettingsProgramBehaviour(const SettingsProgramBehaviour& b) {
    return "output=" + escape(b.output) + "\nstderr=" + escape(b.stderrText) +
           "\nexit=" + std::to_string(b.exitStatus) + "\ndelay_ms=" + std::to_string(b.delayMs) +
           "\nhang=" + (b.hang ? "1" : "0") + "\n";
}

Error writeSettingsProgramBehaviour(const std::string& path, const SettingsProgramBehaviour& behaviour) {
    // The process id in the name keeps two writers of the same path from sharing one temporary.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) return Error(temporary + ": " + errnoText(errno));
    if (Error e = writeAll(fd.get(), formatSettingsProgramBehaviour(behaviour))) {
        unlink(temporary.c_str());
        return Error(temporary + ": " + e.text());
    }
    // Closed before the rename, so the file that appears is already complete.
    fd.reset();
    if (rename(temporary.c_str(), path.c_str()) < 0) {
        // errno is saved before unlink, which may overwrite it.
        const int err = errno;
        unlink(temporary.c_str());
        return Error(path + ": " + errnoText(err));
    }
    return {};
}

// Keys that are not given keep their defaults. Line numbers count skipped lines too.
Result<SettingsProgramBehaviour> parseSettingsProgramBehaviour(std::string_view text) {
    using Parsed = SettingsProgramBehaviour;
    Parsed b;
    std::set<std::string, std::less<>> seen;
    int lineNumber = 0;
    while (!text.empty()) {
        std::string_view line = console::takeLine(text);
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return fail<Parsed>(where + "no '=' in \"" + std::string(line) + "\"");
        // The key is everything before the first '=', and there is no trimming: "exit = 1" has the
        // unknown key "exit ". The value may itself contain '='.
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // Checked before the value, so a repeated valid key fails even when both values are fine.
        if (!seen.insert(std::string(key)).second) return fail<Parsed>(where + "key " + std::string(key) + " twice");
        std::optional<int> number;
        if (key == "output") {
            b.output = unescape(value);
        } else if (key == "stderr") {
            b.stderrText = unescape(value);
        } else if (key == "exit" && (number = parseInt(value, 0, 255))) {
            b.exitStatus = *number;
        } else if (key == "delay_ms" && (number = parseInt(value, 0, 3'600'000))) {
            b.delayMs = *number;
        } else if (key == "hang" && (number = parseInt(value, 0, 1))) {
            b.hang = *number == 1;
        } else if (key == "exit" || key == "delay_ms" || key == "hang") {
            return fail<Parsed>(where + "bad value for " + std::string(key) + ": \"" + std::string(value) + "\"");
        } else {
            return fail<Parsed>(where + "unknown key \"" + std::string(key) +
                                "\" (known: output, stderr, exit, delay_ms, hang)");
        }
    }
    return {b, {}};
}

int runSettingsProgram(int argc, const char* const* argv) {
    // Anything but exactly "-c" followed by the settings script gets the error text and status 1,
    // so other interpreter uses fail.
    if (argc != 3 || std::string_view(argv[1]) != "-c" || std::string_view(argv[2]) != kSettingsScript) {
        // Worded the way the interpreter reports a module it cannot find: that is the
        // failure the daemon would meet on a machine without the real program.
        (void)writeAll(STDERR_FILENO,  // nothing is left to tell if standard error is gone
                       "Traceback (most recent call last):\n"
                       "  File \"<string>\", line 1, in <module>\n"
                       "ImportError: No module named KrelioXmlRpcDaemon"
                       " (robot-sim as python runs only the settings-state script)\n");
        return 1;
    }
    const Result<SettingsProgramBehaviour> behaviour = behaviourFromEnvironment();
    if (!behaviour.ok()) {
        (void)writeAll(STDERR_FILENO, "robot-sim python: " + behaviour.error.text() + "\n");  // as above
        return 1;
    }
    const SettingsProgramBehaviour& b = behaviour.value;
    // The delay comes before any output, with standard output first, then standard error.
    std::this_thread::sleep_for(std::chrono::milliseconds(b.delayMs));
    // A reader that has gone away only loses what it would not have read.
    (void)writeAll(STDOUT_FILENO, b.output);
    (void)writeAll(STDERR_FILENO, b.stderrText);
    while (b.hang) pause();
    return b.exitStatus;
}

}  // namespace gripperd::robotsim
