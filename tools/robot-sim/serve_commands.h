#pragma once
// The text commands of `robot-sim serve`, one per line: they change the robot the
// primary-interface server reports and the one the settings program reports (through
// its behaviour file). Kept apart from the program so a test can give them directly.
#include <string>
#include <string_view>

#include "common/console.h"
#include "primary_interface_server.h"
#include "settings_program.h"

namespace gripperd::robotsim {

// What the commands act on. The settings program's file is owned by the session:
// every settings command rewrites it whole.
struct ServeSession {
    PrimaryInterfaceServer& server;
    std::string settingsPath;  // empty: settings commands fail
    SettingsValues settings;
    SettingsProgramBehaviour settingsBehaviour;
};

using CommandReply = console::Reply;

CommandReply runServeCommand(ServeSession& session, std::string_view line);

// Writes the session's settings behaviour to its file (if it has one).
Error writeSessionSettings(const ServeSession& session);

// The command list, for --help and the "help" command.
const char* serveCommandsHelp();

}  // namespace gripperd::robotsim
