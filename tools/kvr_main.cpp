// kvr: try the library on image files from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "EvalCommand.h"
#include "ToolCommands.h"
#include "ToolOutput.h"

// Picks the command named by the first argument, answers help requests before anything is parsed,
// and returns the command's own result as the exit code.
int main(int argc, char** argv) {
    if (argc < 2) {
        kvrtool::printUsage(stderr);
        return kvrtool::kExitUsage;
    }
    const std::string name = argv[1];
    // eval has options of its own and parses them itself.
    if (name == "eval") return kvrtool::commandEval(argc - 2, argv + 2);
    // Not checked for null until after the help loop, so that "kvr --help", which names no
    // command, prints the general usage instead of an error.
    const kvrtool::CommandSpec* command = kvrtool::findCommand(name);
    for (int i = 1; i < argc; ++i) {
        // After "--" a "-h" is an ordinary argument, not a request for help.
        if (!std::strcmp(argv[i], "--")) break;
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            if (command)
                kvrtool::printCommandUsage(*command, stdout);
            else
                kvrtool::printUsage(stdout);
            return kvrtool::kExitOk;
        }
    }
    if (!command) {
        kvrtool::printError("unknown command '%s'; the commands are listed below\n", name.c_str());
        kvrtool::printUsage(stderr);
        return kvrtool::kExitUsage;
    }
    kvrtool::ParsedArgs args;
    if (!kvrtool::parseArguments(*command, argc, argv, 2, args)) return kvrtool::kExitUsage;
    const int code = command->run(args);
    std::fflush(stdout);
    return code;
}
