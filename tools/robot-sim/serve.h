#pragma once
// `robot-sim serve`: the primary-interface server as a program, driven by commands on
// standard input (serve_commands.h) until SIGINT, SIGTERM or "quit".

namespace gripperd::robotsim {

// `args` are the words after "serve"; returns the exit status.
int serveMain(int argc, const char* const* args);

// The options part of --help.
const char* serveUsage();

}  // namespace gripperd::robotsim
