#pragma once
// The stand-in for the settings program the daemon polls: robot-sim invoked as
// "python" with the one settings-state script answers with the list of six values,
// behaving as a small key=value file says (its path in ROBOT_SIM_SETTINGS):
//
//   output=TEXT    printed on standard output exactly ("\n" is a line feed, "\\" a
//                  backslash); default the default robot's list and a line feed
//   stderr=TEXT    printed on standard error after it (same escapes)
//   exit=N         exit status, 0..255 (default 0)
//   delay_ms=N     wait before printing
//   hang=1         after printing, never end (until a signal)
//
// Empty lines and lines starting with '#' are skipped. An unknown key, a key given
// twice or a bad value is an error (exit status 1), so a test's typo does not pass
// as the default robot. With no variable or no file: the default robot.
#include <string>
#include <string_view>

#include "util/error.h"

namespace gripperd::robotsim {

inline constexpr const char* kSettingsScript = "import KrelioXmlRpcDaemon; print KrelioXmlRpcDaemon.getSettingsState()";
inline constexpr const char* kSettingsFileVariable = "ROBOT_SIM_SETTINGS";

// "[2, 24, 1, 0, 0.0, 0.0]\n" from its six values, each as it is to be printed.
std::string settingsList(std::string_view runtimeState, std::string_view toolVoltage, std::string_view statusBits,
                         std::string_view toolOutputMode, std::string_view analogIn0, std::string_view analogIn1);

// The robot as the settings program reports it.
struct SettingsValues {
    bool programRunning = false;  // runtime state 2, else 1
    int toolVoltage = 24;
    bool powerOn = true;  // status bit 0
    int toolOutputMode = 0;
    bool toolCommunication = true;  // both analog inputs 0.0, else 1.0

    bool operator==(const SettingsValues&) const = default;
};
std::string settingsList(const SettingsValues& values);

struct SettingsProgramBehaviour {
    std::string output = settingsList(SettingsValues{});
    int exitStatus = 0;
    int delayMs = 0;
    bool hang = false;
    std::string stderrText;

    bool operator==(const SettingsProgramBehaviour&) const = default;
};

// Writes the file through a temporary beside it and a rename, so a settings program
// started meanwhile reads the old file or the new one, never half of one.
Error writeSettingsProgramBehaviour(const std::string& path, const SettingsProgramBehaviour& behaviour);
// The file's text as written above; pure.
std::string formatSettingsProgramBehaviour(const SettingsProgramBehaviour& behaviour);
Result<SettingsProgramBehaviour> parseSettingsProgramBehaviour(std::string_view text);

// The whole program in "python" mode: returns its exit status (or never, with hang=1).
int runSettingsProgram(int argc, const char* const* argv);

}  // namespace gripperd::robotsim
