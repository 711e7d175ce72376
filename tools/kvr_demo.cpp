// kvr_demo: the library's main job on the bundled samples. It enrols a few
// fingers from several touches each into a fresh file store, showing the
// coverage grow, then verifies further touches of enrolled and of unenrolled
// fingers and prints a summary.
//
// The plan is samples/demo.txt: "enrol FINGER FILE" and "verify FINGER FILE"
// lines (FINGER -1 for a finger that is never enrolled).
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "ImageFile.h"
#include "kvr.h"

namespace {

// One plan line. Steps run in file order against one store, so a finger's enrol lines have to come
// before the verify lines that expect it.
struct Step {
    bool enrol = false;
    int32_t finger = 0;
    std::string file;
};

// False covers both a file that cannot be opened and one that yields no step, so after a true
// result the caller has at least one step to run.
bool readPlan(const std::string& path, std::vector<Step>& steps) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string verb;
        Step step;
        // A line with fewer than three fields, or whose second field is not a number, is skipped
        // without a message. The file name ends at the first blank.
        if (!(words >> verb >> step.finger >> step.file)) continue;
        // Only the exact word "enrol" enrols; with any other verb the step is a verification.
        step.enrol = verb == "enrol";
        steps.push_back(step);
    }
    return !steps.empty();
}

// A message on stderr after what stdout holds so far, so a pipe of both keeps
// their order.
__attribute__((format(printf, 1, 2))) void demoError(const char* format, ...) {
    std::fflush(stdout);
    std::fputs("kvr_demo: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// The steady clock does not jump when the system time is set, so the differences cannot turn
// negative.
double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string samples = argc > 1 ? argv[1] : KVR_SAMPLES_DIR;
    const std::string storePath = argc > 2 ? argv[2] : "demo-store.tpl";
    std::vector<Step> steps;
    if (!readPlan(samples + "/demo.txt", steps)) {
        demoError("no plan in %s/demo.txt\n", samples.c_str());
        return 2;
    }
    // Without this, fingers left by an earlier run would still be in the store and change the
    // results. The return values are ignored because on a first run there is nothing to remove.
    std::remove(storePath.c_str());
    std::remove((storePath + ".bak").c_str());

    std::printf("kvr %s demo: store %s\n\n", KVR_Version(), storePath.c_str());
    // Created at the first step, because the model is known only once a frame's size has been
    // seen.
    SensorContext* context = nullptr;
    std::string model;
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    // The descriptor holds a pointer into storePath, which therefore has to stay unchanged as long
    // as the store is used.
    store.path = storePath.c_str();

    int genuine = 0, genuineAccepted = 0, impostor = 0, impostorRejected = 0, wrongFinger = 0;
    int enrolCalls = 0, verifyCalls = 0;
    double enrolMs = 0, verifyMs = 0;
    // A start value no sensible plan uses as a finger, so the first enrolment prints its heading
    // too.
    int32_t lastFinger = INT32_MIN;
    bool verifying = false;
    for (const Step& step : steps) {
        kvrtool::GreyImage image;
        std::string error;
        if (!kvrtool::loadGreyImage(samples + "/" + step.file, image, error)) {
            demoError("%s\n", error.c_str());
            return 2;
        }
        const char* frameModel = kvrtool::modelForSize(image.width, image.height);
        if (!frameModel) {
            demoError("%s is %dx%d, not a frame of %s\n", step.file.c_str(), image.width,
                         image.height, kvrtool::expectedSizes().c_str());
            return 2;
        }
        // The first frame fixes the model for the whole run. A later frame of another model ends
        // the run with code 2, since the one context was set up for the first.
        if (!context) {
            model = frameModel;
            context = KVR_ContextInit(frameModel);
            if (!context) return 3;
            std::printf("model %s (%dx%d frames)\n", frameModel, image.width, image.height);
        } else if (model != frameModel) {
            demoError("%s is not a %s frame\n", step.file.c_str(), model.c_str());
            return 2;
        }
        const int32_t size = static_cast<int32_t>(image.pixels.size());
        // Started after the image is loaded and its size checked, so the averages cover the
        // library call and not file reading.
        const auto start = std::chrono::steady_clock::now();
        if (step.enrol) {
            if (step.finger != lastFinger) std::printf("\nenrolling finger %d\n", step.finger);
            lastFinger = step.finger;
            // The result is a coverage percentage, or an error code when negative. A refused touch
            // is printed and the run goes on; its time and call still count in the average.
            const int32_t r = KVR_Enrol(context, image.pixels.data(), size, step.finger, nullptr, &store);
            enrolMs += millisecondsSince(start);
            ++enrolCalls;
            if (r < 0)
                std::printf("  %-32s %s\n", step.file.c_str(), kvrtool::describeError(r).c_str());
            else
                std::printf("  %-32s coverage %3d%%\n", step.file.c_str(), r);
            continue;
        }
        if (!verifying) std::printf("\nverifying touches (expected finger, or -1 for one never enrolled)\n");
        verifying = true;
        const int32_t r = KVR_Verify(context, image.pixels.data(), size, &store);
        verifyMs += millisecondsSince(start);
        ++verifyCalls;
        const char* verdict;
        // The plan's finger decides how the result is judged. With 3 expected, a result of 3 is
        // accepted, 5 is a wrong finger and a negative code is rejected. With -1 expected, 5 is a
        // false acceptance. Wrong fingers stay inside the genuine total but are counted apart from
        // the accepted ones.
        if (step.finger >= 0) {
            ++genuine;
            if (r == step.finger) {
                ++genuineAccepted;
                verdict = "accepted";
            } else if (r >= 0) {
                ++wrongFinger;
                verdict = "WRONG FINGER";
            } else {
                verdict = "rejected";
            }
        } else {
            ++impostor;
            // Any negative code counts as a rejection, whatever its cause; the name printed below
            // tells the codes apart.
            if (r < 0) {
                ++impostorRejected;
                verdict = "rejected";
            } else {
                verdict = "FALSELY ACCEPTED";
            }
        }
        // The temporary string from to_string lives until the whole printf call has ended, so its
        // c_str() is valid here.
        std::printf("  %-32s expected %3d  got %-8s %s\n", step.file.c_str(), step.finger,
                    r >= 0 ? std::to_string(r).c_str() : kvrtool::errorName(r), verdict);
    }

    std::printf("\nsummary\n");
    std::printf("  genuine touches accepted:  %d of %d (wrong finger: %d)\n", genuineAccepted, genuine, wrongFinger);
    std::printf("  impostor touches rejected: %d of %d\n", impostorRejected, impostor);
    // A plan may hold only one kind of step; the checks keep the averages from dividing by zero.
    if (enrolCalls) std::printf("  KVR_Enrol:  %.2f ms per call (%d calls)\n", enrolMs / enrolCalls, enrolCalls);
    if (verifyCalls) std::printf("  KVR_Verify: %.2f ms per call (%d calls)\n", verifyMs / verifyCalls, verifyCalls);
    // The demo keeps the library's defaults; a product sets these instead
    // (figures of kvr eval enrol-verify on the shared data).
    std::printf("  products: profile 1, security level 1, a store key (KVR_SetMatchingProfile, KVR_SetSecurityLevel, "
                "KVR_SetStoreKey) refuse 14 of 115 genuine touches at 160x160 (defaults: 56) and accepted 0 of 312 "
                "impostor touches; see \"For products\" in the README\n");
    // The tool is built beside the demo; name it by the path the demo was started with.
    std::string tool = argv[0];
    const size_t slash = tool.rfind('/');
    // Keeps the directory with its slash: "out/bin/kvr_demo" gives "out/bin/kvr".
    tool = slash == std::string::npos ? "kvr" : tool.substr(0, slash + 1) + "kvr";
    // Searching backwards from position 0 tests the start only: "./out/kvr" becomes "out/kvr",
    // while "../out/kvr" stays as it is.
    if (tool.rfind("./", 0) == 0) tool.erase(0, 2);
    std::printf("  the store is left at %s; inspect it with: %s list --store %s --model %s\n", storePath.c_str(),
                tool.c_str(), storePath.c_str(), model.c_str());
    // The context is not null here: the plan has at least one step, and the first either creates
    // it or returns.
    KVR_ContextDeinit(context);
    return 0;
}
