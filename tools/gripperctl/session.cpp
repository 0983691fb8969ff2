#include "session.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <istream>
#include <ostream>

#include "krelioTypes/constants.h"

namespace gripperd::ctl {

namespace {

// A command of a session as typed, or the exit status of a line that made
// none (help: 0, a usage error: 2).
struct SessionLine {
    std::optional<Invocation> invocation;
    int status = kExitOk;
};

std::unique_ptr<CLI::App> sessionApp(ParsedCommand& parsed) {
    auto app = std::make_unique<CLI::App>("Commands of a session: the long-lived port's commands, and raw.",
                                          "gripperctl session");
    app->require_subcommand(1);
    addCommandSubcommands(*app, parsed, true);
    return app;
}

// A command the long-lived port does not answer, named as such rather than as
// an unknown word.
std::optional<std::string> notInSession(const std::string& word) {
    for (const CommandSpec& c : commandTable()) {
        if (c.name.substr(0, c.name.find(' ')) != word || (c.ports & kLongLived)) continue;
        std::string text = word + " is answered on port 22446 only, a session runs on port 22555";
        if (findCommand(word + "-v2")) text += "; " + word + "-v2 is its second-generation form";
        return text;
    }
    return std::nullopt;
}

// `words` in order; CLI11 takes them last first.
SessionLine parseLine(std::vector<std::string> words, const std::string& typed, Io& io) {
    if (auto why = notInSession(words.front())) {
        printError(io, *why);
        return {std::nullopt, kExitUsage};
    }
    ParsedCommand parsed;
    auto app = sessionApp(parsed);
    std::reverse(words.begin(), words.end());
    try {
        app->parse(words);
    } catch (const CLI::CallForHelp&) {
        // The help of the command asked about, when one was named.
        const auto subs = app->get_subcommands();
        io.out << (subs.empty() ? app->help() : subs.front()->help());
        return {std::nullopt, kExitOk};
    } catch (const CLI::ParseError& e) {
        printError(io, fmt::format("{}: {}", typed, e.what()));
        return {std::nullopt, kExitUsage};
    }
    auto inv = resolve(parsed);
    if (inv) inv->typed = typed;
    return {inv, kExitOk};
}

std::string joined(const std::vector<std::string>& words) { return fmt::format("{}", fmt::join(words, " ")); }

// The shell's way of cutting a line into words: spaces, and quotes that keep
// a JSON message whole.
std::vector<std::string> wordsOf(const std::string& line) { return CLI::detail::split_up(line); }

int runOne(DaemonConnection* conn, Invocation inv, const Settings& settings, Io& io) {
    if (inv.options.keep && conn) {
        if (Error err = keepCurrentValues(inv, *conn)) {
            printError(io, err.text());
            return kExitUnreachable;
        }
    }
    auto prepared = prepare(inv);
    if (!prepared.ok()) {
        printError(io, inv.typed + ": " + prepared.error.text());
        return kExitUsage;
    }
    if (!prepared.value.warning.empty()) printError(io, "warning: " + prepared.value.warning);
    if (!conn) {
        io.out << prepared.value.request << "\n";
        return kExitOk;
    }
    return exchange(*conn, prepared.value, settings, io);
}

// The help of the commands a session takes.
std::string sessionHelp() {
    ParsedCommand parsed;
    return sessionApp(parsed)->help();
}

}  // namespace

std::vector<std::vector<std::string>> splitCommands(const std::vector<std::string>& words) {
    std::vector<std::vector<std::string>> commands(1);
    for (const std::string& w : words) {
        if (w == "--") {
            commands.emplace_back();
        } else {
            commands.back().push_back(w);
        }
    }
    std::erase_if(commands, [](const auto& c) { return c.empty(); });
    return commands;
}

int runSession(const std::vector<std::string>& words, const Settings& settings, Io& io, bool prompt) {
    // Every command given is read before the first is sent: a typing error
    // must not leave the gripper half-way through a sequence.
    std::vector<Invocation> given;
    for (const auto& command : splitCommands(words)) {
        SessionLine line = parseLine(command, joined(command), io);
        if (!line.invocation) return line.status;
        given.push_back(*line.invocation);
    }
    std::optional<DaemonConnection> conn;
    if (!settings.dryRun) {
        auto opened = DaemonConnection::open({settings.host, settings.port.value_or(krelioTypes::LONG_LIVE_PORT)},
                                             settings.waits);
        if (!opened.ok()) {
            printError(io, opened.error.text());
            return kExitUnreachable;
        }
        conn = std::move(opened.value);
    }
    DaemonConnection* c = conn ? &*conn : nullptr;
    int worst = kExitOk;
    if (!given.empty()) {
        for (const Invocation& inv : given) {
            if (!settings.json && !settings.dryRun) io.out << "> " << inv.typed << "\n";
            const int status = runOne(c, inv, settings, io);
            worst = std::max(worst, status);
            if (status == kExitUnreachable) break;  // the connection is in no known state
        }
        return worst;
    }
    // Typed at a terminal the command is on the screen already; read from a
    // file or pipe, each reply gets the command it answers above it.
    const bool headings = !prompt && !settings.json;
    std::string line;
    for (;;) {
        if (prompt) io.out << "gripperctl> " << std::flush;
        if (!std::getline(io.in, line)) break;
        const std::vector<std::string> lineWords = wordsOf(line);
        if (lineWords.empty()) continue;
        if (lineWords[0] == "quit" || lineWords[0] == "exit") break;
        if (lineWords[0] == "help" || lineWords[0] == "?") {
            io.out << sessionHelp();
            continue;
        }
        SessionLine parsed = parseLine(lineWords, joined(lineWords), io);
        worst = std::max(worst, parsed.status);
        if (!parsed.invocation) continue;
        if (headings) io.out << "> " << parsed.invocation->typed << "\n";
        const int status = runOne(c, *parsed.invocation, settings, io);
        worst = std::max(worst, status);
        if (status == kExitUnreachable) break;
    }
    return worst;
}

}  // namespace gripperd::ctl
