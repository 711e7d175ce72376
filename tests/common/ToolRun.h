// Running the kvr tool (or any shell command line) from a test and
// collecting what it prints with its exit code.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kvrtest {

struct ToolRun {
    int exitCode = -1;
    std::string out;  // standard output and error together, or standard output alone
};

// `text` as one shell word, whatever it holds.
inline std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command line and collects what it prints.
inline ToolRun runCommand(const std::string& command) {
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// What starts a program of this build on a shell command line: nothing for
// a native build, the emulator (with a trailing space) for a cross build.
inline std::string emulator() {
#ifdef KVR_EMULATOR
    return KVR_EMULATOR;
#else
    return "";
#endif
}

#ifdef KVR_TOOL
// The built tool with `args` (already quoted for the shell).
inline ToolRun runTool(const std::string& args, bool withStderr = true) {
    return runCommand(emulator() + "'" + KVR_TOOL + "' " + args + (withStderr ? " 2>&1" : " 2>/dev/null"));
}
#endif

}  // namespace kvrtest
