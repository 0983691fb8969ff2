#pragma once
// The program's control socket: lines of commands (control.h) from the clients of a
// Unix stream socket, until a signal or "quit". Commands on standard input are the
// console's (common/console_input.h).
#include <string>

#include "gripper_sim.h"

namespace gripperd::sim {

// Listens on a Unix stream socket at `path` (a stale socket there is replaced); every
// client may send any number of lines and gets each reply on the same connection.
// Returns on "quit" or when SIGINT or SIGTERM arrives on `signalFd`; the socket file is
// removed on the way out.
Error serveControlSocket(GripperSim& sim, int signalFd, const std::string& path);

// The other end: sends one command line to the control socket at `path` and prints the
// reply's lines; returns 0 when the command answered "ok", 1 when it answered with an
// error, 3 when the socket could not be reached or the reply not read.
int sendControlCommand(const std::string& path, const std::string& line);

}  // namespace gripperd::sim
