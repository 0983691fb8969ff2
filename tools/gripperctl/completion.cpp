/*
 * Builds the manual page's OPTIONS and COMMANDS sections and the shells' completion scripts by
 * walking the CLI11 app: its subcommands, their options, each option's names, whether it takes a
 * value and the set of values its validator allows. Subcommands without a group are left out of
 * every text. manualSections also looks each command up in the command table to say which daemon
 * commands it sends and on which ports. bashCompletion fills one script template with a case
 * branch per command, and zshCompletion puts zsh's bashcompinit loading in front of that same
 * script.
 */
#include "completion.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>

#include "commands.h"

namespace gripperd::ctl {

namespace {

// The filter accepts every subcommand, hidden ones included; callers drop the hidden ones with
// listed().
std::vector<CLI::App*> commandsOf(CLI::App& app) {
    return app.get_subcommands([](CLI::App*) { return true; });
}

// What the help lists: commands with no group are hidden.
bool listed(const CLI::App* sub) { return !sub->get_group().empty(); }

// A flag expects at most 0 items; an option such as "--device N" expects at least one.
bool takesValue(const CLI::Option* opt) { return opt->get_items_expected_max() > 0; }

// Short names come first with one dash, then long names with two, giving the "-d, --device" order
// of the manual.
std::vector<std::string> optionNamesOf(const CLI::Option* opt) {
    std::vector<std::string> names;
    for (const std::string& s : opt->get_snames()) names.push_back("-" + s);
    for (const std::string& l : opt->get_lnames()) names.push_back("--" + l);
    return names;
}

// The values a set-membership check allows, read from its description
// ("{1,2}"); nothing for any other kind of check.
std::vector<std::string> allowedValues(CLI::Option* opt) {
    // Validators are tried by index until CLI11 throws OptionNotFound past the last one. The first
    // whose description is wrapped in braces is split at its commas, so "{1,2}" gives "1" and "2",
    // and "{}" gives no values.
    for (int i = 0;; ++i) {
        const CLI::Validator* v = nullptr;
        try {
            v = opt->get_validator(i);
        } catch (const CLI::OptionNotFound&) {
            return {};
        }
        const std::string d = v->get_description();
        if (d.size() < 2 || d.front() != '{' || d.back() != '}') continue;
        std::vector<std::string> values;
        std::string_view rest(d.data() + 1, d.size() - 2);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            values.emplace_back(rest.substr(0, comma));
            // Once no comma is left, substr(0, npos) has taken the rest and the view is emptied,
            // which ends the loop.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return values;
    }
}

std::string joinWords(const std::vector<std::string>& words, std::string_view sep = " ") {
    std::string out;
    // The separator goes in only once out is non-empty, so an empty first word also drops the
    // separator before the second.
    for (const std::string& w : words) out += (out.empty() ? "" : std::string(sep)) + w;
    return out;
}

// Every name of every option, --help included, in the app's order; used both for the tool's global
// list and for each command's own list.
std::vector<std::string> optionNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        for (const std::string& n : optionNamesOf(opt)) names.push_back(n);
    }
    return names;
}

// Only the options that take a value, so that the bash script can skip the word after them while
// it looks for the command.
std::vector<std::string> valuedOptionNames(CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* opt : app.get_options()) {
        if (takesValue(opt)) {
            for (const std::string& n : optionNamesOf(opt)) names.push_back(n);
        }
    }
    return names;
}

// The values of a command's positional argument, when they come from a set.
std::vector<std::string> positionalValues(CLI::App& sub) {
    // The first purely positional option decides: its set of values, or nothing when it has none.
    for (CLI::Option* opt : sub.get_options()) {
        if (opt->get_positional() && !opt->nonpositional()) return allowedValues(opt);
    }
    return {};
}

// scdoc reads * and _ as the start of bold and underlined text.
std::string scdocEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped as well, so that one already in the text is not read as an
        // escape.
        if (c == '*' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// "-d, --device N" as scdoc: names bold, the value underlined.
std::string manualOption(CLI::Option* opt, const std::string& indent) {
    std::string head;
    // A named option shows each name in bold, comma-separated, plus its type name underlined when
    // it takes a value; a positional shows only its name underlined.
    if (opt->nonpositional()) {
        for (const std::string& n : optionNamesOf(opt))
            head += (head.empty() ? "" : ", ") + ("*" + scdocEscaped(n) + "*");
        if (takesValue(opt)) {
            const std::string type = opt->get_type_name();
            // The type name is cut at its first colon; with no colon, find gives npos and the
            // whole name is kept.
            head += " _" + scdocEscaped(type.substr(0, type.find(':'))) + "_";
        }
    } else {
        head = "_" + scdocEscaped(opt->get_name()) + "_";
    }
    // The description gains the allowed values, the default and "required", in that order, each
    // after a semicolon; the head line and the tab-indented text are both escaped.
    std::string text = opt->get_description();
    const std::vector<std::string> values = allowedValues(opt);
    if (!values.empty()) text += "; one of: " + joinWords(values, ", ");
    if (!opt->get_default_str().empty()) text += "; default " + opt->get_default_str();
    if (opt->get_required()) text += "; required";
    return indent + head + "\n" + indent + "\t" + scdocEscaped(text) + "\n\n";
}

// The daemon's commands behind a command of gripperctl's, and their ports.
std::string sendsText(const std::string& name) {
    std::vector<std::string> sent;
    std::string ports;
    for (const CommandSpec& c : commandTable()) {
        // Matches the table entry with this exact name and also its variants, so "iol-state" also
        // picks "iol-state --text"; the ports shown are those of the last match.
        if (c.name != name && !c.name.starts_with(name + " ")) continue;
        sent.push_back("*" + scdocEscaped(c.command) + "*");
        ports = std::string(portsText(c));
    }
    if (sent.empty()) return "";
    // Two ports come from portsText as "22446 22555"; the space is replaced, giving "answered on
    // ports 22446 and 22555."
    const bool both = ports.find(' ') != std::string::npos;
    return " Sends " + joinWords(sent, ", ") + "; answered on " +
           (both ? "ports " + ports.replace(ports.find(' '), 1, " and ") : "port " + ports) + ".";
}

}  // namespace

// The tool's own options come first, then the listed commands by group. Each command gets its name
// with its positional names, its description and what it sends, then its options without help.
std::string manualSections(CLI::App& app) {
    std::string out = "# OPTIONS\n\n";
    for (CLI::Option* opt : app.get_options()) out += manualOption(opt, "");
    out += "# COMMANDS\n\n";
    std::vector<std::string> groups;
    std::map<std::string, std::vector<CLI::App*>> byGroup;
    for (CLI::App* sub : commandsOf(app)) {
        if (!listed(sub)) continue;
        // The groups vector keeps the order in which groups first appear; the map alone would sort
        // them by name.
        if (!byGroup.count(sub->get_group())) groups.push_back(sub->get_group());
        byGroup[sub->get_group()].push_back(sub);
    }
    for (const std::string& group : groups) {
        out += "## " + scdocEscaped(group) + "\n\n";
        for (CLI::App* sub : byGroup[group]) {
            out += "*" + scdocEscaped(sub->get_name()) + "*";
            for (CLI::Option* opt : sub->get_options()) {
                if (opt->get_positional() && !opt->nonpositional()) out += " _" + scdocEscaped(opt->get_name()) + "_";
            }
            out += "\n\t" + scdocEscaped(sub->get_description()) + "." + sendsText(sub->get_name()) + "\n\n";
            for (CLI::Option* opt : sub->get_options()) {
                if (opt->get_name() == "--help" || opt->get_name() == "-h,--help") continue;
                out += manualOption(opt, "\t");
            }
        }
    }
    return out;
}

// Four pieces are gathered for the template: the command names, each command's options (its own
// plus the tool's, without duplicates), case patterns for option values, and each command's
// positional words.
std::string bashCompletion(CLI::App& app) {
    std::string commands, options, values, positionals;
    // "command:option" patterns by the values the option takes ("" for any value).
    std::map<std::string, std::string> valuePatterns;
    for (CLI::App* sub : commandsOf(app)) {
        if (!listed(sub)) continue;
        const std::string name = sub->get_name();
        commands += (commands.empty() ? "" : " ") + name;
        // The tool's options are taken after the command's name too.
        std::vector<std::string> own = optionNames(*sub);
        for (const std::string& g : optionNames(app)) {
            if (std::find(own.begin(), own.end(), g) == own.end()) own.push_back(g);
        }
        options += fmt::format("        {}) opts=\"{}\" ;;\n", name, joinWords(own));
        for (CLI::Option* opt : sub->get_options()) {
            if (!takesValue(opt) || !opt->nonpositional()) continue;
            // Options with the same set of values share one case branch, e.g.
            // "iol-view:-d|iol-view:--device". An option with no set is keyed by "", and its
            // branch gives compgen an empty list, so it offers nothing.
            std::string& patterns = valuePatterns[joinWords(allowedValues(opt))];
            for (const std::string& n : optionNamesOf(opt)) patterns += (patterns.empty() ? "" : "|") + name + ":" + n;
        }
        if (const auto words = positionalValues(*sub); !words.empty()) {
            positionals += fmt::format("        {}) opts=\"{}\" ;;\n", name, joinWords(words));
        }
    }
    // The map is keyed by word list, so the branches come out sorted by their words and not by
    // command.
    for (const auto& [words, patterns] : valuePatterns) {
        values += fmt::format("        {}) COMPREPLY=($(compgen -W \"{}\" -- \"$cur\")); return ;;\n", patterns, words);
    }
    // Braces are doubled for fmt. The script takes as the command the first word that is neither a
    // tool option nor the value after a valued one. It returns at once after a tool option that
    // takes a value and completes a command option's value through the "cmd:prev" case. Otherwise
    // it offers the commands, the tool's options, the command's options or its positional words.
    return fmt::format(
        R"(# bash completion for gripperctl; made by "gripperctl completion bash" from its own definition.
_gripperctl() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}} prev=
    ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD - 1]}}
    local global="{global}"
    local valued=" {valued} "
    local cmd= opts= i
    COMPREPLY=()
    # The command is the first word that is no option of the tool's nor its value.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ $valued == *" ${{COMP_WORDS[i]}} "* ]]; then
            ((i++))
        elif [[ ${{COMP_WORDS[i]}} != -* ]]; then
            cmd=${{COMP_WORDS[i]}}
            break
        fi
    done
    # An option's value: from its set of values, else nothing to offer.
    [[ $valued == *" $prev "* ]] && return
    case "$cmd:$prev" in
{values}    esac
    if [[ -z $cmd ]]; then
        [[ $cur == -* ]] && opts=$global || opts="{commands}"
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        case $cmd in
{options}        esac
    else
        case $cmd in
{positionals}        esac
    fi
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
}}
complete -F _gripperctl gripperctl
)",
        fmt::arg("global", joinWords(optionNames(app))), fmt::arg("valued", joinWords(valuedOptionNames(app))),
        fmt::arg("values", values), fmt::arg("commands", commands), fmt::arg("options", options),
        fmt::arg("positionals", positionals));
}

// compinit and bashcompinit are loaded first so that the bash script's complete call works in zsh.
std::string zshCompletion(CLI::App& app) {
    // zsh runs bash's completion functions through its bashcompinit layer.
    return "# zsh completion for gripperctl (source it, from ~/.zshrc for instance), through zsh's support\n"
           "# for bash completions.\n"
           "autoload -U +X compinit && compinit\n"
           "autoload -U +X bashcompinit && bashcompinit\n" +
           bashCompletion(app);
}

}  // namespace gripperd::ctl
