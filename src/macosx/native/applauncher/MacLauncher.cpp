// Process entry and bundle start-up of the launcher.
//
// The runtime's launch entry may call main again while the first entry waits inside it. The
// first entry does all the work; a later one only starts the already prepared Jvm again.
#include <new>

#include "AppLauncher.h"
#include "ErrorHandling.h"
#include "FileUtils.h"
#include "JvmLauncher.h"
#include "Log.h"
#include "PackageFile.h"
#include "SysInfo.h"
#include "app.h"

namespace {

// Set once by the first entry before the runtime is called; never reset and never deleted,
// because a later entry on a runtime thread may still use it while the process ends.
Jvm* jvmLauncher = nullptr;

void launchJvm() {
    jvmLauncher->launch();
}

void initJvmLauncher() {
    const std::string launcherPath = SysInfo::getProcessModulePath();
    // <bundle>/Contents/MacOS/<executable>
    const std::string rootDir = FileUtils::dirname(FileUtils::dirname(FileUtils::dirname(launcherPath)));
    const std::string appDir = FileUtils::combinePath(rootDir, "Contents/app");

    const PackageFile packageFile = PackageFile::loadFromAppDir(appDir);

    AppLauncher appLauncher;
    appLauncher.setRootDir(rootDir)
        .addJvmLibCandidate("Contents/Home/lib/libzarn.dylib")
        .addJvmLibCandidate("Contents/Home/lib/zarn/libzarn.dylib")
        .setAppDir(appDir)
        .setLibEnvVariableName("DYLD_LIBRARY_PATH")
        .setDefaultRuntimeDir(FileUtils::combinePath(rootDir, "Contents/runtime"));

    if (!packageFile.getPackageName().empty()) {
        // A missing HOME only costs the per-user configuration; the bundled one still works.
        std::string homeDir;
        try {
            homeDir = SysInfo::getEnvVariable("HOME");
        } catch (const std::runtime_error& e) {
            reportError(CV_SOURCE_POS("initJvmLauncher", 75), e);
        } catch (...) {
            reportUnknownError(CV_SOURCE_POS("initJvmLauncher", 75));
        }
        // A relative HOME would be taken from the current directory, and whoever owns that
        // directory could then choose the JVM options; it counts as no HOME.
        if (!homeDir.empty() && homeDir.front() != '/') {
            CV_LOG(Logger::Warning, "initJvmLauncher", 80,
                   "HOME ignored. \"" << homeDir << "\" is not an absolute path; no per-user launcher config file");
            homeDir.clear();
        }
        if (!homeDir.empty()) {
            appLauncher.addCfgFileSearchDir(FileUtils::combinePath(
                FileUtils::combinePath(homeDir, "Library/Application Support"), packageFile.getPackageName()));
        }
    }

    jvmLauncher = appLauncher.createJvmLauncher().release();
    jvmLauncher->launch();
}

}  // namespace

__attribute__((visibility("default"))) int main(int argc, char** argv) {
    if (jvmLauncher) {
        return app::launch(std::nothrow, launchJvm, nullptr);
    }
    SysInfo::argc = argc;
    SysInfo::argv = argv;
    return app::launch(std::nothrow, initJvmLauncher, nullptr);
}
