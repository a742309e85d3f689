/*
 * Shows a launch's splash screen before the JVM exists, through the runtime's own splash screen
 * library. showSplashScreen first uses up the process's one attempt, then checks for a display. It
 * then opens the library and resolves its four exports, and only then has show call SplashInit,
 * one load and SplashSetFileJarName in that order. Every refusal returns false and writes its
 * reason, prefixed with the image's description, to a debug line only.
 */
#include "Splash.h"

#include <unistd.h>

#include <atomic>
#include <optional>

#include "Debug.h"
#include "JarFile.h"
#include "Platform.h"

namespace zarn {

namespace {

using SplashInitFunction = void (*)();
using SplashSetFileJarNameFunction = void (*)(const char*, const char*);
using SplashLoadFileFunction = int (*)(const char*);
using SplashLoadMemoryFunction = int (*)(void*, int);

// SplashLoadMemory takes the size as an int; no splash image comes near this.
constexpr std::size_t kJarImageLimit = std::size_t{64} * 1024 * 1024;

struct SplashLibrary {
    SplashInitFunction init = nullptr;
    SplashSetFileJarNameFunction setFileJarName = nullptr;
    SplashLoadFileFunction loadFile = nullptr;
    SplashLoadMemoryFunction loadMemory = nullptr;
};

// Gives nothing unless the library file exists, opens, and exports all four functions. notShown
// prefixes each debug line with what was not shown.
std::optional<SplashLibrary> openSplashLibrary(const std::string& runtimeHome, const std::string& notShown) {
    const std::string path = runtimeHome + "/" + platform::splashLibraryRelativePath();
    // A runtime linked without java.desktop has no splash screen, and `java` of it shows none.
    if (::access(path.c_str(), F_OK) != 0) {
        debugLine(notShown + "this runtime has no " + path);
        return std::nullopt;
    }
    std::string error;
    void* const handle = platform::openLibrary(path, error);
    if (handle == nullptr) {
        debugLine(notShown + "cannot load " + path + ": " + error);
        return std::nullopt;
    }
    SplashLibrary library;
    library.init = reinterpret_cast<SplashInitFunction>(platform::findSymbol(handle, "SplashInit"));
    library.setFileJarName =
        reinterpret_cast<SplashSetFileJarNameFunction>(platform::findSymbol(handle, "SplashSetFileJarName"));
    library.loadFile = reinterpret_cast<SplashLoadFileFunction>(platform::findSymbol(handle, "SplashLoadFile"));
    library.loadMemory = reinterpret_cast<SplashLoadMemoryFunction>(platform::findSymbol(handle, "SplashLoadMemory"));
    if (library.init == nullptr || library.setFileJarName == nullptr || library.loadFile == nullptr ||
        library.loadMemory == nullptr) {
        debugLine(notShown + path + " lacks the functions of a splash screen library");
        return std::nullopt;
    }
    return library;
}

// A file image is loaded by its path as given. A jar image is first read out of the jar, and a
// missing or oversized entry returns before SplashInit, so the library is then never initialised.
bool show(const SplashLibrary& library, const SplashImage& image) {
    if (image.jar.empty()) {
        library.init();
        const bool shown = library.loadFile(image.name.c_str()) != 0;
        // With no jar, null is passed for it, so the recorded image is the file itself.
        library.setFileJarName(image.name.c_str(), nullptr);
        return shown;
    }
    // Not const: the library takes the data through a non-const pointer.
    std::optional<std::string> data = readJarEntry(image.jar, image.name, kJarImageLimit);
    if (!data) {
        return false;
    }
    library.init();
    const bool shown = library.loadMemory(data->data(), static_cast<int>(data->size())) != 0;
    library.setFileJarName(image.name.c_str(), image.jar.c_str());
    return shown;
}

}  // namespace

bool showSplashScreen(const std::string& runtimeHome, const SplashImage& image) {
    // For example, name "splash.png" with jar "app.jar" gives "splash.png in app.jar" in every
    // debug line.
    const std::string what = image.jar.empty() ? image.name : image.name + " in " + image.jar;
    const std::string notShown = "splash screen " + what + " not shown: ";
    // The library keeps one splash screen per process; a later launch in the same process has its JVM already.
    static std::atomic<bool> tried{false};
    // The flag is set before any check, so a call refused for lack of a display still uses up the
    // attempt, and every later call returns false.
    if (tried.exchange(true)) {
        debugLine(notShown + "one was already asked for in this process");
        return false;
    }
    if (!platform::displayAvailable()) {
        debugLine(notShown + "no display to show it on");
        return false;
    }
    const std::optional<SplashLibrary> library = openSplashLibrary(runtimeHome, notShown);
    if (!library) {
        return false;
    }
    const bool shown = show(*library, image);
    debugLine(shown ? "splash screen " + what + " shown" : notShown + "the image cannot be read or displayed");
    return shown;
}

}  // namespace zarn
