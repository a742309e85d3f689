// ZARN_Launch: the first call moves to a thread of its own; the nested call starts Java there.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "Debug.h"
#include "Launch.h"
#include "Platform.h"
#include "ZarnLaunch.h"

namespace {

// The JVM makes the creating thread its main thread and uses that thread's stack, so the thread is made with
// the -Xss size, else the size `java` gives it.
constexpr std::uint64_t kDefaultStackSize = std::uint64_t{1024} * 1024;
// Below this a JVM cannot even start to report that the -Xss value is too small.
constexpr std::uint64_t kSmallestStackSize = std::uint64_t{256} * 1024;

std::atomic<bool> launchStarted{false};

// The launcher hands over its argument array packed inside its launch data block, usually at an
// address that is not a multiple of 8: read the entries byte-wise into an array of our own.
std::vector<char*> alignedArguments(int argc, char** argv) {
    std::vector<char*> args(static_cast<std::size_t>(argc > 0 ? argc : 0) + 1, nullptr);
    if (argv != nullptr && argc > 0) {
        std::memcpy(args.data(), static_cast<const void*>(argv), sizeof(char*) * static_cast<std::size_t>(argc));
    }
    return args;
}

}  // namespace

extern "C" int ZARN_Launch(int argc, char** packedArgv, int /*jargc*/, const char** /*jargv*/, int /*appclassc*/,
                           const char** /*appclassv*/, const char* /*fullversion*/, const char* /*dotversion*/,
                           const char* /*pname*/, const char* /*lname*/, int /*javaargs*/, int /*cpwildcard*/,
                           int /*javaw*/, int /*ergo*/) {
    std::vector<char*> arguments = alignedArguments(argc, packedArgv);
    char** const argv = arguments.data();
    if (launchStarted.exchange(true)) {
        zarn::debugLine("nested call: starting Java on this thread");
        return zarn::launchJava(argc, argv);
    }
    std::uint64_t stackSize = zarn::requestedThreadStackSize(argc, argv);
    if (stackSize == 0) {
        stackSize = kDefaultStackSize;
    } else if (stackSize < kSmallestStackSize) {
        stackSize = kSmallestStackSize;
    }
    const zarn::platform::MainFunction executableMain = zarn::platform::executableMain();
    zarn::debugLine(std::string("first call: new thread with a stack of ") + std::to_string(stackSize) + " bytes, " +
                    (executableMain != nullptr ? "calling the executable's main" : "no exported main, launching"));
    const auto body = [&]() -> int {
        return executableMain != nullptr ? executableMain(argc, argv) : zarn::launchJava(argc, argv);
    };
    int result = 1;
    std::string error;
    if (!zarn::platform::runOnNewThread(static_cast<std::size_t>(stackSize), body, result, error)) {
        zarn::errorLine("Error: cannot start the Java main thread: " + error);
        return 1;
    }
    return result;
}

static_assert(std::is_same_v<decltype(ZARN_Launch), ZarnLaunchFunction>,
              "ZARN_Launch is defined with its declared type");
