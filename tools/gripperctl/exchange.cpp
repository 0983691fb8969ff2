/*
 * Turns a parsed command into a Prepared request with the reply form to expect, then sends it and
 * prints the decoded reply with an exit status. runSingle drives the whole path: prepare, an
 * optional --keep read on a connection of its own, an optional preset of the check time-out over
 * the long-lived port, and finally exchange on a fresh connection. A raw JSON message is sent as
 * given, even when it does not parse; it only gets a warning.
 */
#include "exchange.h"

#include <ostream>

#include "current_state.h"
#include "hmi/request_decoder.h"
#include "krelioTypes/constants.h"
#include "packet_decoder.h"
#include "reply_decoder.h"

namespace gripperd::ctl {

namespace {

// The daemon takes both prefixes alike; the table lists one.
std::string tableName(std::string command) {
    // For example "serialHub_K_x" is looked up as "serialHub_S_x".
    constexpr std::string_view kOther = "serialHub_K_";
    if (command.starts_with(kOther)) command.replace(0, kOther.size(), "serialHub_S_");
    return command;
}

// The message is sent exactly as given; only the copy that is decoded has its quotes changed. A
// message that does not decode still yields a Prepared value, with a warning and the Any reply
// form.
Result<Prepared> prepareRaw(const std::string& message) {
    Prepared p;
    p.request = message;
    auto request = hmi::decodeCommandRequest(hmi::singleToDoubleQuotes(message));
    if (!request.ok()) {
        p.warning = "the daemon will not take this message and will not answer it: " + request.error.text();
        return {p, {}};
    }
    // A command the table does not know is read with the Any form.
    const CommandSpec* spec = findByDaemonName(tableName(request.value.Command));
    p.form = spec ? spec->form : ReplyForm::Any;
    return {p, {}};
}

bool isCheck(ReplyForm form) { return form == ReplyForm::Check || form == ReplyForm::CheckV2; }

// A first-generation check reads the daemon-wide time-out, which only a
// message on the long-lived port sets.
int setCheckTimeout(int32_t timeoutMs, const Settings& settings, Io& io) {
    // Always the long-lived port constant; a --port given by the user is not applied here.
    auto conn = DaemonConnection::open({settings.host, krelioTypes::LONG_LIVE_PORT}, settings.waits);
    if (!conn.ok()) {
        printError(io, "cannot set the check time-out: " + conn.error.text());
        return kExitUnreachable;
    }
    Error err = conn.value.send(checkTimeoutRequest(timeoutMs));
    // The reply is read only to complete the exchange; its contents are not used.
    auto reply = err ? Result<std::string>{{}, err} : conn.value.receive(ReplyForm::StateRecord);
    if (!reply.ok()) {
        printError(io, "cannot set the check time-out: " + reply.error.text());
        return kExitUnreachable;
    }
    return kExitOk;
}

}  // namespace

// ProtocolError, and any value the switch does not list, map to unreachable.
int exitStatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Success:
            return kExitOk;
        case Outcome::Failed:
            return kExitFailed;
        case Outcome::ProtocolError:
            break;
    }
    return kExitUnreachable;
}

void printError(Io& io, std::string_view text) { io.err << "gripperctl: " << text << "\n" << std::flush; }

Result<Prepared> prepare(const Invocation& inv) {
    if (!inv.spec) return prepareRaw(inv.rawJson);
    auto request = buildRequest(*inv.spec, inv.options);
    if (!request.ok()) return {{}, request.error};
    Prepared p{request.value, inv.spec->form, "", ""};
    // The hint goes with commands whose parameters include kSlave or kBatch.
    if (inv.spec->params & (kSlave | kBatch)) {
        p.refusalHint =
            "the daemon refuses getRobotStatus and mbCommands while RobotProgramRunning is 1 "
            "(gripperctl settings shows it)";
    }
    return {p, {}};
}

int exchange(DaemonConnection& conn, const Prepared& prepared, const Settings& settings, Io& io) {
    if (Error err = conn.send(prepared.request)) {
        printError(io, err.text());
        return kExitUnreachable;
    }
    // A check can run for long: its keep-alives are shown as they come.
    size_t shown = 0;
    // Streaming is off for --json, which prints only the final JSON.
    const bool stream = !settings.json && isCheck(prepared.form);
    auto onBytes = [&](std::string_view reply) {
        if (!stream) return;
        // Each complete packet whose first byte is 0 is printed once as a keep-alive. `shown`
        // carries over between calls as the reply grows, and the loop stops at the first complete
        // packet that does not start with 0.
        for (; (shown + 1) * kPacketSize <= reply.size() && reply[shown * kPacketSize] == 0; ++shown) {
            io.out << describeKeepAlive(reply.substr(shown * kPacketSize, kPacketSize)) << std::flush;
        }
    };
    const auto reply = conn.receive(prepared.form, onBytes);
    if (!reply.ok()) {
        printError(io, reply.error.text());
        return kExitUnreachable;
    }
    const Decoded decoded = decodeReply(prepared.form, reply.value);
    if (settings.json) {
        io.out << decoded.json << "\n";
    } else if (decoded.outcome == Outcome::ProtocolError) {
        // Drops the text's last character, because printError ends the line itself.
        printError(io, decoded.text.substr(0, decoded.text.size() - 1));
    } else {
        // Starts at `shown` so that progress already printed while streaming is not printed again.
        for (size_t i = stream ? shown : 0; i < decoded.progress.size(); ++i) io.out << decoded.progress[i];
        io.out << decoded.text;
        if (settings.verbose) io.out << decoded.detail;
        // The hint is printed only when the reply is a refusal packet.
        if (!prepared.refusalHint.empty() && isRefusalPacket(reply.value))
            io.out << "hint: " << prepared.refusalHint << "\n";
    }
    io.out << std::flush;
    return exitStatusOf(decoded.outcome);
}

Error keepCurrentValues(Invocation& inv, DaemonConnection& conn) {
    auto state = readIolState(conn);
    if (!state.ok()) return Error("--keep: cannot read the current values: " + state.error.text());
    keepUnset(inv.options.processData, state.value);
    return {};
}

int runSingle(const Invocation& given, const Settings& settings, Io& io) {
    Invocation inv = given;
    auto prepared = prepare(inv);
    if (!prepared.ok()) {
        printError(io, prepared.error.text());
        return kExitUsage;
    }
    if (!prepared.value.warning.empty()) printError(io, "warning: " + prepared.value.warning);
    // Holds only for a check command on the one-shot port that was given a time-out.
    const bool presetTimeout =
        inv.spec && (inv.spec->params & kCheck) && inv.spec->ports == kOneShot && inv.options.timeoutMs.has_value();
    if (settings.dryRun) {
        // A dry run prints, in order, every request that would be sent, including the time-out
        // preset.
        if (presetTimeout) io.out << checkTimeoutRequest(*inv.options.timeoutMs) << "\n";
        io.out << prepared.value.request << "\n";
        return kExitOk;
    }
    // --port overrides the command's own port; a raw message with no spec goes to PORT.
    const uint16_t port = settings.port.value_or(inv.spec ? homePort(*inv.spec) : krelioTypes::PORT);
    if (inv.options.keep) {
        // A connection of its own: the one-shot port answers one message per connection.
        auto conn = DaemonConnection::open({settings.host, port}, settings.waits);
        if (Error err = conn.ok() ? keepCurrentValues(inv, conn.value) : conn.error) {
            printError(io, err.text());
            return kExitUnreachable;
        }
        // Rebuilt so that the request carries the values just filled in.
        prepared = prepare(inv);
    }
    if (presetTimeout) {
        if (int status = setCheckTimeout(*inv.options.timeoutMs, settings, io)) return status;
    }
    // A new connection for the command itself, since the one-shot port takes one message per
    // connection.
    auto conn = DaemonConnection::open({settings.host, port}, settings.waits);
    if (!conn.ok()) {
        printError(io, conn.error.text());
        return kExitUnreachable;
    }
    return exchange(conn.value, prepared.value, settings, io);
}

}  // namespace gripperd::ctl
