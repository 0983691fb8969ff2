// The completion script and the manual page's sections, both made from the
// command line's definition: the script run by bash as it completes, the manual
// read by scdoc when it is there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "commands.h"

using gripperd::ctl::commandTable;
using gripperd::ctl::runGripperctl;
namespace fs = std::filesystem;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace completion_test {
namespace {

std::string outputOf(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runGripperctl(args, in, out, err), 0) << err.str();
    return out.str();
}

// Standard output of a shell command line, and whether it ended with status 0.
std::pair<std::string, bool> shell(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", false};
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    return {out, ::pclose(p) == 0};
}

struct Scratch {
    fs::path dir;
    Scratch() {
        char templ[] = "/tmp/completion_test.XXXXXX";
        dir = ::mkdtemp(templ);
    }
    ~Scratch() { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name) << text;
        return dir / name;
    }
};

TEST(Completion, BashCompletesCommandsOptionsAndValues) {
    Scratch scratch;
    const fs::path script = scratch.write("gripperctl.bash", outputOf({"completion", "bash"}));
    const struct {
        std::string words;  // as typed; the last is the word being completed
        std::string offered;
    } cases[] = {
        {"gripperctl gr", "grip grip-v2"},
        {"gripperctl grip --de", "--device"},
        {"gripperctl grip --device ''", "1 2"},
        {"gripperctl is-closed-v2 -d ''", "1 2"},
        {"gripperctl --js", "--json"},
        // The tool's options after the command's name, and a value skipped
        // before it.
        {"gripperctl grip -d 1 --time", "--timeout-ms"},
        {"gripperctl --host 127.0.0.1 iol-view ''", "open close"},
        {"gripperctl completion ''", "bash zsh"},
        {"gripperctl do", "doctor"},
        // A value with no set to choose from, and the hidden command.
        {"gripperctl grip --timeout-ms ''", ""},
        {"gripperctl _ma", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const auto [out, ok] = shell(
            "bash --norc --noprofile -c 'source \"$0\"; eval \"COMP_WORDS=($1)\"; "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _gripperctl; echo \"${COMPREPLY[*]}\"' " +
            script.string() + " \"" + c.words + "\"");
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, c.offered + "\n");
    }
}

TEST(Completion, ManualListsEveryCommandAndScdocReadsIt) {
    const std::string manual = outputOf({"_manual"});
    for (const auto& spec : commandTable()) {
        const std::string name(spec.name.substr(0, spec.name.find(' ')));
        EXPECT_NE(manual.find("\n*" + name + "*"), std::string::npos) << name;
    }
    EXPECT_NE(manual.find("\t*-d*, *--device* _INT_\n\t\tdevice port"), std::string::npos) << manual;
    EXPECT_NE(manual.find("one of: 1, 2; default 1"), std::string::npos);
    // Underscores of the daemon's names would start underlined text.
    EXPECT_NE(manual.find("*serialHub\\_S\\_Grip*"), std::string::npos);
    EXPECT_EQ(manual.find("_manual"), std::string::npos);

    const std::string help = outputOf({"--help"});
    EXPECT_EQ(help.find("_manual"), std::string::npos) << "a hidden command";
    const size_t other = help.find("\nOther:\n");
    ASSERT_NE(other, std::string::npos);
    for (const char* name : {"\n  commands ", "\n  doctor ", "\n  completion "}) {
        EXPECT_NE(help.find(name, other), std::string::npos) << name;
        EXPECT_LT(help.find(name, other), help.find("\n\n", other + 1)) << name << " not in the Other group";
    }

    if (!shell("command -v scdoc >/dev/null").second) GTEST_SKIP() << "scdoc is not installed";
    Scratch scratch;
    const fs::path page =
        scratch.write("gripperctl.1.scd", "gripperctl(1)\n\n# NAME\n\ngripperctl - talk to gripperd\n\n" + manual);
    const auto [roff, ok] = shell("scdoc < " + page.string() + " 2>&1");
    EXPECT_TRUE(ok) << roff;
}

}  // namespace
}  // namespace completion_test
