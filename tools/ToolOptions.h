// The tool's command line. Two tables say it all: the option table (each
// option's value and the values it accepts) and the command table (each
// command's operands and the options it takes). The parser checks every
// argument against them before a command runs, so an unknown option, an
// option the command does not take or a value out of range stops the tool
// with a message and changes nothing.
//
// Adding an option: a row in optionTable() (ToolOptions.cpp), its name in the
// commands that take it or in one of the option groups of commandTable()
// (ToolCommandTable.cpp); the command reads it with ParsedArgs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvrtool {

struct OptionSpec {
    const char* name;       // "--store"
    const char* valueName;  // "PATH"; null for a flag that takes no value
    const char* help;
    // Whole-number options: the accepted range. Other options: both 0.
    int64_t min = 0;
    int64_t max = 0;
    // Text options: checks the value, or null to take any non-empty text.
    // A refusal may say why in `why`; else the message shows the help text.
    bool (*accepts)(const std::string& value, std::string& why) = nullptr;

    bool isInteger() const { return min != max; }
};

// The parsed command line of one command.
class ParsedArgs {
public:
    bool has(std::string_view option) const { return values_.find(option) != values_.end(); }
    // The value given, or `fallback` when the option is absent.
    std::string text(std::string_view option, const std::string& fallback = {}) const;
    int32_t integer(std::string_view option, int32_t fallback) const;

    // False when the option was already given.
    bool set(const std::string& option, const std::string& value) { return values_.emplace(option, value).second; }

    std::vector<std::string> operands;  // the images (or other operands) in order

private:
    std::map<std::string, std::string, std::less<>> values_;
};

struct CommandSpec {
    const char* name;
    const char* alias;     // another accepted name, or null
    const char* operands;  // "IMAGE...", for the usage text
    const char* summary;
    size_t minOperands;
    size_t maxOperands;    // kAnyCount: no limit
    std::vector<std::string> options;
    std::vector<std::string> required;  // options that must be given
    int (*run)(const ParsedArgs&);
    // Help texts this command gives instead of the option table's, where an
    // option means something of its own here (what --draw draws).
    std::vector<std::pair<std::string, std::string>> helps = {};

    // The help text of `option` for this command.
    const char* helpOf(const OptionSpec& option) const;
};
inline constexpr size_t kAnyCount = SIZE_MAX;

const std::vector<OptionSpec>& optionTable();
const OptionSpec* findOption(std::string_view name);
const std::vector<CommandSpec>& commandTable();
const CommandSpec* findCommand(std::string_view name);

// Parses argv[first...] for `command`; false after printing why.
bool parseArguments(const CommandSpec& command, int argc, char** argv, int first, ParsedArgs& args);

void printUsage(FILE* out);
void printCommandUsage(const CommandSpec& command, FILE* out);

}  // namespace kvrtool
