#pragma once
// The program's control channel: lines of commands (control.h) from standard input, or
// from the clients of a Unix stream socket, until a signal, "quit" or, on standard
// input, its end.
#include <string>

#include "gripper_sim.h"

namespace gripperd::sim {

// Reads commands from standard input; replies go to standard output. Returns at the
// end of input, on "quit", or when SIGINT or SIGTERM arrives on `signalFd`.
void serveStandardInput(GripperSim& sim, int signalFd);

// Listens on a Unix stream socket at `path` (a stale socket there is replaced); every
// client may send any number of lines and gets each reply on the same connection.
// Returns on "quit" or when SIGINT or SIGTERM arrives on `signalFd`; the socket file is
// removed on the way out.
Error serveControlSocket(GripperSim& sim, int signalFd, const std::string& path);

}  // namespace gripperd::sim
