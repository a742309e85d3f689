// ZARN_Launch: the first call starts Java's main thread and keeps the first thread in its event loop meanwhile
// (FirstThreadLoop.h), or with -XstartOnFirstThread stays on the first thread; the nested call starts Java there.
//
// How a launch ends is settled here, so that the process ends as `java` ends it. The launcher reports every
// non-zero result of an entry with a line of its own, once per entry. So the nested call leaves the verdict to
// the first call and returns 0; the first call then returns 1 for a failed launch (the launcher adds its one
// line after the runtime's message), and for an application that failed ends the process itself with status 1,
// as `java` does, after the application's own report and nothing else. When the windowing toolkit keeps the
// first thread, Java's main thread ends the process with the same status instead (`endingOf` serves both).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "Debug.h"
#include "FailureNotice.h"
#include "FirstThreadLoop.h"
#include "Launch.h"
#include "Platform.h"
#include "ZarnLaunch.h"

namespace {

// The JVM makes the creating thread its main thread and uses that thread's stack, so the thread is made with
// the -Xss size, else the runtime's own default for Java threads on this processor, the size `java` gives it.
const std::uint64_t kDefaultStackSize = zarn::platform::defaultJavaThreadStackSize();
// Below this a JVM cannot even start to report that the -Xss value is too small.
constexpr std::uint64_t kSmallestStackSize = std::uint64_t{256} * 1024;
// The JVM refuses a larger -Xss ("Invalid thread stack size"); the thread gets the default size so that the JVM
// can say so, instead of a stack the system cannot give.
constexpr std::uint64_t kLargestStackSize = std::uint64_t{1024} * 1024 * 1024;

std::atomic<bool> launchStarted{false};

// What the nested call's launch came to, for the first call; Pending until a launch has ended.
enum class Verdict : int { Pending, Succeeded, LaunchFailed, ApplicationFailed };
std::atomic<Verdict> verdict{Verdict::Pending};

Verdict verdictOf(zarn::LaunchOutcome outcome) {
    switch (outcome) {
        case zarn::LaunchOutcome::Succeeded:
            return Verdict::Succeeded;
        case zarn::LaunchOutcome::ApplicationFailed:
            return Verdict::ApplicationFailed;
        case zarn::LaunchOutcome::LaunchFailed:
            break;
    }
    return Verdict::LaunchFailed;
}

// The launcher hands over its argument array packed inside its launch data block, usually at an
// address that is not a multiple of 8: read the entries byte-wise into an array of our own.
std::vector<char*> alignedArguments(int argc, char** argv) {
    std::vector<char*> args(static_cast<std::size_t>(argc > 0 ? argc : 0) + 1, nullptr);
    if (argv != nullptr && argc > 0) {
        std::memcpy(args.data(), static_cast<const void*>(argv), sizeof(char*) * static_cast<std::size_t>(argc));
    }
    return args;
}

std::uint64_t threadStackSize(std::uint64_t requested) {
    if (requested == 0 || requested > kLargestStackSize) {
        return kDefaultStackSize;
    }
    return requested < kSmallestStackSize ? kSmallestStackSize : requested;
}

// Reports an exception that reached the entry, without allocating: memory may be what ran out.
void reportEscapedException() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        std::fputs("Error: out of memory while preparing the launch\n", stderr);
    } catch (...) {
        std::fputs("Error: unexpected failure while preparing the launch\n", stderr);
    }
    std::fflush(stderr);
    verdict.store(Verdict::LaunchFailed);
}

// Runs the launch on this thread and keeps its outcome for the first call. Nothing may unwind out of a
// thread's start function, nor into the caller of the entry, which is C.
void launchHere(int argc, char** argv) {
    try {
        verdict.store(verdictOf(zarn::launchJava(argc, argv)));
    } catch (...) {
        reportEscapedException();
    }
}

// How the process ends after the first entry's call of `main` (or launch) came back with `result`.
struct Ending {
    int status;
    // An application that failed ends the process, as `java` does, rather than letting the launcher report it.
    bool exitProcess;
    const char* what;
};

Ending endingOf(int result) {
    switch (verdict.load()) {
        case Verdict::Pending:
            return {result, false, "the executable's main returned without launching"};
        case Verdict::Succeeded:
            return {result, false, "the application ended normally"};
        case Verdict::LaunchFailed:
            return {1, false, "the launch failed"};
        case Verdict::ApplicationFailed:
            break;
    }
    return {1, true, "the application failed"};
}

int firstCall(int argc, char** argv) {
    const zarn::FirstCallOptions options = zarn::firstCallOptions(argc, argv);
    const zarn::platform::MainFunction executableMain = zarn::platform::executableMain();
    const char* const calling =
        executableMain != nullptr ? "calling the executable's main" : "no exported main, launching";
    const auto body = [&]() -> int {
        if (executableMain != nullptr) {
            return executableMain(argc, argv);
        }
        launchHere(argc, argv);
        return 0;
    };
    int result = 1;
    if (options.startOnFirstThread) {
        zarn::debugLine(
            std::string("first call: -XstartOnFirstThread: Java's main thread is this one, with no loop; ") + calling);
        result = body();
    } else {
        const std::uint64_t stackSize = threadStackSize(options.threadStackSize);
        zarn::debugLine("first call: new thread with a stack of " + std::to_string(stackSize) + " bytes, " + calling +
                        "; this thread runs its loop meanwhile");
        std::string error;
        const auto statusOf = [](int bodyResult) { return endingOf(bodyResult).status; };
        if (!zarn::runBesideFirstThreadLoop(static_cast<std::size_t>(stackSize), body, statusOf, result, error)) {
            zarn::errorLine("Error: cannot start the Java main thread: " + error);
            failure_notice::show(zarn::firstErrorLine());
            return 1;
        }
        zarn::debugLine("first call: the loop ended");
    }
    const Ending ending = endingOf(result);
    if (verdict.load() == Verdict::LaunchFailed) {
        // Standard error reaches nobody when the application was started from the Finder: the reason, the first
        // error line of the launch, is shown once more where the user sees it. The launcher adds nothing to it.
        failure_notice::show(zarn::firstErrorLine());
    }
    if (ending.exitProcess) {
        zarn::debugLine(std::string("first call: ") + ending.what + "; exiting with status " +
                        std::to_string(ending.status) + ", as java does");
        std::exit(ending.status);
    }
    zarn::debugLine(std::string("first call: ") + ending.what + "; returning " + std::to_string(ending.status));
    return ending.status;
}

int nestedCall(int argc, char** argv) {
    zarn::debugLine("nested call: starting Java on this thread");
    launchHere(argc, argv);
    zarn::debugLine("nested call: returning 0; the first call ends the launch");
    return 0;
}

}  // namespace

extern "C" int ZARN_Launch(int argc, char** packedArgv, int /*jargc*/, const char** /*jargv*/, int /*appclassc*/,
                           const char** /*appclassv*/, const char* /*fullversion*/, const char* /*dotversion*/,
                           const char* /*pname*/, const char* /*lname*/, int /*javaargs*/, int /*cpwildcard*/,
                           int /*javaw*/, int /*ergo*/) {
    // Nothing may unwind into the caller, which is C: an allocation that fails (an enormous argument, a tight
    // address-space limit) ends the launch with one line.
    const bool nested = launchStarted.exchange(true);
    try {
        std::vector<char*> arguments = alignedArguments(argc, packedArgv);
        char** const argv = arguments.data();
        return nested ? nestedCall(argc, argv) : firstCall(argc, argv);
    } catch (...) {
        reportEscapedException();
    }
    return nested ? 0 : 1;
}

static_assert(std::is_same_v<decltype(ZARN_Launch), ZarnLaunchFunction>,
              "ZARN_Launch is defined with its declared type");
