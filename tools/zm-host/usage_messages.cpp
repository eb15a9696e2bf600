// Usage messages from the subcommand table, the parser's options and the nearest word.
#include "usage_messages.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "nearest_word.h"
#include "subcommands.h"

namespace zm_host {

namespace {

std::vector<std::string> subcommand_names() {
    std::vector<std::string> names;
    // The table is read anew on each call and its names are returned in table order, which is the
    // order subcommand_list() prints them in.
    for (const Subcommand& subcommand : subcommand_table()) {
        names.emplace_back(subcommand.name);
    }
    return names;
}

bool is_subcommand(const std::string& word) {
    const std::vector<std::string> names = subcommand_names();
    return std::find(names.begin(), names.end(), word) != names.end();
}

// "--plugin" of "--plugin=x.so", "-h" of "-h".
std::string option_name(const std::string& word) { return word.substr(0, word.find('=')); }

// Every spelling of the options of `command` and of the program's own, as typed: "--frames".
std::vector<std::string> option_spellings(const CLI::App& command) {
    std::vector<std::string> spellings;
    // Climbs from the command through its parents until get_parent() is null. A misspelled program
    // option typed after a subcommand can therefore still be matched with the right one.
    for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& name : option->get_lnames()) {
                // CLI11 stores names without dashes. They are put back because the result is
                // compared with words as typed and quoted in messages.
                spellings.push_back("--" + name);
            }
            for (const std::string& name : option->get_snames()) {
                spellings.push_back("-" + name);
            }
        }
    }
    return spellings;
}

std::string unknown_option_message(const CLI::App& command, const std::string& option) {
    const std::string unknown = "unknown option '" + option + "'";
    if (const std::optional<std::string> nearest =
            nearest_word(option, option_spellings(command))) {
        return unknown + "; the nearest is '" + *nearest + "'";
    }
    return unknown;
}

std::string subcommand_list() {
    std::string list;
    for (const std::string& name : subcommand_names()) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return "the subcommands are " + list;
}

std::string unknown_subcommand_message(const CLI::App& app, const std::string& word) {
    const std::string unknown = "unknown subcommand '" + word + "'; ";
    // Tested before the nearest word, so a word that is exactly an option without its dashes,
    // "help" for "--help", is not answered with a subcommand that merely looks similar.
    if (app.get_option_no_throw("--" + word) != nullptr) {
        return unknown + "did you mean the option '--" + word + "'?";
    }
    const std::vector<std::string> names = subcommand_names();
    if (const std::optional<std::string> nearest = nearest_word(word, names)) {
        return unknown + "the nearest is '" + *nearest + "'";
    }
    return unknown + subcommand_list();
}

}  // namespace

// Walks argv without the parser, from 1 to pass over the program's name. The first word that is
// neither an option nor the value of --plugin decides the result: nothing if it is a subcommand,
// else a message about that word, even when an unknown option came earlier.
std::optional<std::string> mistake_before_subcommand(int argc, char** argv, const CLI::App& app) {
    std::optional<std::string> unknown_option;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The value is the next word and must be skipped, or "x.so" in "--plugin x.so" would be
        // taken for a subcommand. "--plugin=x.so" is one word and goes through the option branch
        // below.
        if (word == "--plugin") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') {
            // Only the first unknown option is kept, and the scan goes on, since a later
            // subcommand makes the result empty. extras_message() can then look at the option with
            // that subcommand known.
            if (!unknown_option && word != "--" &&
                app.get_option_no_throw(option_name(word)) == nullptr) {
                unknown_option = unknown_option_message(app, option_name(word));
            }
            continue;
        }
        if (is_subcommand(word)) {
            return std::nullopt;
        }
        return unknown_subcommand_message(app, word);
    }
    return unknown_option;
}

namespace {

// The subcommand the parser was in when it failed, or the program itself.
const CLI::App& failing_command(const CLI::App& app) {
    for (const Subcommand& subcommand : subcommand_table()) {
        // get_subcommand() throws for a name it does not know, so every entry of the table must
        // have been added to `app` before this runs.
        const CLI::App* command = app.get_subcommand(subcommand.name);
        if (command->parsed()) {
            return *command;
        }
    }
    return app;
}

// What is wrong in words left over: the first unknown option, else the first extra argument.
std::string extras_message(const CLI::App& command) {
    std::vector<std::string> extras = command.remaining();
    size_t before_count = 0;
    // Words left over before the subcommand are held by the parent. They go in front to keep the
    // typed order, and before_count marks where they end. The program itself has no parent, so its
    // count stays 0.
    if (&command != command.get_parent() && command.get_parent() != nullptr) {
        const std::vector<std::string> before = command.get_parent()->remaining();
        extras.insert(extras.begin(), before.begin(), before.end());
        before_count = before.size();
    }
    const auto option = std::find_if(extras.begin(), extras.end(), [](const std::string& word) {
        // The size test keeps a lone "-" from counting as an option; it is reported as an argument
        // instead.
        return word.size() > 1 && word[0] == '-';
    });
    if (option != extras.end()) {
        const std::string name = option_name(*option);
        // An option of the subcommand given before it: only its place is wrong.
        const std::vector<std::string> spellings = option_spellings(command);
        // With "--frames=3" typed before a subcommand that takes --frames, the index 0 is below
        // before_count 1 and the name is found. The message names "--frames" but repeats the whole
        // word, value included, in the corrected command.
        if (static_cast<size_t>(option - extras.begin()) < before_count &&
            std::find(spellings.begin(), spellings.end(), name) != spellings.end()) {
            return "option '" + name + "' belongs after the subcommand: zm-host " +
                   command.get_name() + " " + *option;
        }
        return unknown_option_message(command, name);
    }
    return extras.empty() ? "unexpected arguments" : "unexpected argument '" + extras.front() + "'";
}

std::string usage_of(const CLI::App& command) {
    const std::string name =
        command.get_parent() != nullptr ? "zm-host " + command.get_name() : std::string("zm-host");
    // make_usage() belongs to CLI::Formatter, not to its base class. With another kind of
    // formatter the cast gives null and the usage is left out.
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(command.get_formatter());
    std::string usage = formatter ? formatter->make_usage(&command, name) : "";
    while (!usage.empty() && usage.front() == '\n') {
        usage.erase(0, 1);
    }
    // Ends the usage with a newline so that the "Run" line starts on its own. An empty usage stays
    // empty and adds no blank line.
    if (!usage.empty() && usage.back() != '\n') {
        usage += '\n';
    }
    return usage;
}

}  // namespace

std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App& command = failing_command(app);
    std::string what;
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        what = extras_message(command);
    } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && &command == &app) {
        what = "a subcommand is required; " + subcommand_list();
    } else {
        what = error.what();
    }
    const std::string help =
        &command == &app ? "zm-host --help" : "zm-host " + command.get_name() + " --help";
    return "zm-host: " + what + "\n" + usage_of(command) + "Run '" + help +
           "' for more information.\n";
}

}  // namespace zm_host
