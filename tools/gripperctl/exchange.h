#pragma once
// Running commands: the request and reply form of a parsed command, one
// exchange on an open connection with its reply printed, and a command on a
// connection of its own.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "connection.h"
#include "invocation.h"

namespace gripperd::ctl {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,       // refused, failed, not handled, a check's condition not met
    kExitUsage = 2,        // the command line makes no command
    kExitUnreachable = 3,  // no connection, or a reply that cannot be read
};

int exitStatusOf(Outcome outcome);

struct Settings {
    std::string host = "127.0.0.1";
    std::optional<uint16_t> port;  // instead of the command's own
    Waits waits;
    bool json = false;
    bool verbose = false;  // the JSON a reply's lines were decoded from, after them
    bool dryRun = false;
};

struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// "gripperctl: <text>" on standard error.
void printError(Io& io, std::string_view text);

struct Prepared {
    std::string request;
    ReplyForm form = ReplyForm::Any;
    std::string warning;      // for a raw message the daemon will not take
    std::string refusalHint;  // why this command may be refused
};

// An error when the options make no request.
Result<Prepared> prepare(const Invocation& invocation);

// For --keep: the output fields not given filled from the state read on `conn`.
Error keepCurrentValues(Invocation& invocation, DaemonConnection& conn);

// Sends the request, reads its reply and prints it decoded; the exit status.
int exchange(DaemonConnection& conn, const Prepared& prepared, const Settings& settings, Io& io);

// One command on a connection of its own.
int runSingle(const Invocation& invocation, const Settings& settings, Io& io);

}  // namespace gripperd::ctl
