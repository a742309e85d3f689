#include "JniApplication.h"

#include "Debug.h"
#include "Jni.h"
#include "MainClass.h"
#include "MainMethod.h"

namespace zarn {

namespace {

class ApplicationRunner {
public:
    ApplicationRunner(JNIEnv* env, const ApplicationLaunch& launch) : java(env), launch(launch) {}

    LaunchOutcome run() {
        if (!text.init(java)) {
            return failWithPending();
        }
        const MainClass mainClass = loadMainClass();
        if (mainClass.cls == nullptr) {
            return failWithPending();
        }
        jobjectArray args = programArguments();
        if (args == nullptr) {
            return failWithPending();
        }
        const MainMethod main = findMainMethod(java, mainClass, launch.runtimeFeature, launch.enablePreview);
        if (main.method == nullptr) {
            return failWithPending();
        }
        if (launch.dryRun) {
            debugLine("--dry-run: main method found, not called");
            return LaunchOutcome::Succeeded;
        }
        // What fails from here on is the application's own code: a static initialiser, the constructor, main.
        if (!callMain(java, mainClass.cls, main, args)) {
            return failWithPending(LaunchOutcome::ApplicationFailed);
        }
        return LaunchOutcome::Succeeded;
    }

private:
    // The main class found as `java` finds it. With -Xdiag, and for a jar with a Launcher-Agent-Class, the runtime's
    // own launcher helper does all of it instead, as with `java`, so that each failure carries the stack trace that
    // `java` prints; where the helper gives up it ends the process itself, as it does under `java`.
    MainClass loadMainClass() {
        if (launchDiagnosticsRequested(java)) {
            return loadMainClassAsJava(java, text, launch.mode, launch.target);
        }
        // The JVM reads a jar's manifest again before its packages are opened and its main class is loaded.
        jstring jarMainClass = nullptr;
        if (launch.mode == LaunchMode::Jar) {
            const JarStart start = startJarApplication(java, text, launch.target, launch.runtimeFeature);
            if (start.launcherAgent) {
                return loadMainClassAsJava(java, text, launch.mode, launch.target);
            }
            jarMainClass = start.mainClass;
            if (jarMainClass == nullptr) {
                return MainClass{};
            }
        }
        openPackagesToAllUnnamed(java, text, launch.addOpens, launch.addExports);
        return launch.mode == LaunchMode::Jar ? zarn::loadMainClass(java, text, jarMainClass)
                                              : zarn::loadMainClass(java, text, launch.mode, launch.target);
    }

    // Reports an exception that is still pending as uncaught. Before the application's own code runs, any
    // failure is one of the launch.
    LaunchOutcome failWithPending(LaunchOutcome outcome = LaunchOutcome::LaunchFailed) {
        dispatchUncaught(java);
        return outcome;
    }

    jobjectArray programArguments() {
        jobjectArray array =
            java->NewObjectArray(static_cast<jsize>(launch.appArgs.size()), text.stringClass(), nullptr);
        if (array == nullptr || java.pending()) {
            return nullptr;
        }
        for (std::size_t i = 0; i < launch.appArgs.size(); ++i) {
            jstring arg = text.decode(java, launch.appArgs[i]);
            if (arg == nullptr) {
                return nullptr;
            }
            java->SetObjectArrayElement(array, static_cast<jsize>(i), arg);
            java->DeleteLocalRef(arg);
            if (java.pending()) {
                return nullptr;
            }
        }
        return array;
    }

    Java java;
    const ApplicationLaunch& launch;
    NativeText text;
};

}  // namespace

LaunchOutcome runApplication(JNIEnv* env, const ApplicationLaunch& launch) {
    // Enough room for every reference of the launch; the program arguments release theirs one by one.
    LocalFrame frame(env, 256);
    if (!frame.ok()) {
        Java java(env);
        return (dispatchUncaught(java), LaunchOutcome::LaunchFailed);
    }
    return ApplicationRunner(env, launch).run();
}

}  // namespace zarn
