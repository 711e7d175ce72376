// The shared library exports the KVR_ functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The defined dynamic symbols, without their version suffix; `versions` gets
// each one's version ("KVR_1" from "KVR_Enrol@@KVR_1"). The version nodes
// themselves (absolute symbols "A KVR_1") are not exports.
std::set<std::string> exportedSymbols(const std::string& library, std::set<std::string>* versions = nullptr) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (!(in >> address >> type >> name) || type == "A") continue;
        const size_t at = name.find('@');
        names.insert(name.substr(0, at));
        if (versions) versions->insert(at == std::string::npos ? "" : name.substr(name.find_first_not_of('@', at)));
    }
    pclose(pipe);
    return names;
}

TEST(SharedLibrary, ExportsOnlyKvrFunctions) {
    const std::set<std::string> names = exportedSymbols(KVR_SHARED_LIBRARY);
    ASSERT_FALSE(names.empty()) << "cannot read the dynamic symbols of " << KVR_SHARED_LIBRARY;
    const std::set<std::string> expected = {
        "KVR_ContextInit",     "KVR_ContextDeinit",         "KVR_Version",
        "KVR_GetMemoryChunkSize", "KVR_SetSecurityLevel",   "KVR_SetAdaptiveMode",
        "KVR_SetBackupTemplatePolicy", "KVR_CancelEnrollment", "KVR_GetImageQuality",
        "KVR_Enrol",           "KVR_Verify",                "KVR_IsEnrolled",
        "KVR_GetTemplateCount", "KVR_GetEnrolledFingerList", "KVR_DeleteTemplate",
        "KVR_MatchFolders",
        // additions beyond the original interface
        "KVR_SetStoreKey",     "KVR_SetWorkerCount",
        "KVR_SetMatchingProfile",
        // store binding and save count
        "KVR_SetStoreBinding", "KVR_GetStoreSaveCount",
        // results, claimed fingers, enrolment progress
        "KVR_VerifyWithResult", "KVR_VerifyFinger",         "KVR_EnrolWithResult",
        "KVR_SetEnrolReadyCoverage",
    };
    EXPECT_EQ(names, expected);  // the sixteen original exports and the additions, nothing else
}

// Every export carries the version node of soname 1 (cmake/kvr.map).
TEST(SharedLibrary, ExportsCarryVersionKvr1) {
    std::set<std::string> versions;
    ASSERT_FALSE(exportedSymbols(KVR_SHARED_LIBRARY, &versions).empty());
    EXPECT_EQ(versions, std::set<std::string>{"KVR_1"});
}

}  // namespace
