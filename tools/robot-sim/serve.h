#pragma once
// `robot-sim serve`: the primary-interface server as a program, driven by commands on
// standard input (serve_commands.h) until SIGINT, SIGTERM or "quit".

#include <string>

#include "primary_interface_server.h"

namespace CLI {
class App;
}

namespace gripperd::robotsim {

struct ServeArguments {
    ServerOptions options;
    std::string settingsPath;  // empty: no settings file
};

// Adds the options of `serve` to its subcommand, which fills `args`.
void addServeOptions(CLI::App& serve, ServeArguments& args);

// Returns the exit status.
int serveMain(ServeArguments args);

// The options part of --help.
const char* serveUsage();

}  // namespace gripperd::robotsim
