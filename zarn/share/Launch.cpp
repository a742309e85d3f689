#include "Launch.h"

#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "CStdio.h"
#include "ClassPath.h"
#include "CommandLine.h"
#include "Debug.h"
#include "JarFile.h"
#include "JniApplication.h"
#include "JvmConfig.h"
#include "JvmOptions.h"
#include "LauncherActions.h"
#include "LauncherOptions.h"
#include "Platform.h"
#include "RuntimeHome.h"
#include "Splash.h"

namespace zarn {

namespace {

using CreateJavaVM = jint (*)(JavaVM**, void**, void*);

// `java` reads an argument file until it ends, so /dev/zero or an endless FIFO would take all the memory there
// is. Real argument files, long class paths included, stay far below this.
constexpr std::size_t kLargestArgumentFile = std::size_t{64} << 20;

// Through the C library (CStdio.h), for the one rare case of an argument file.
ArgFileRead readWholeFile(const std::string& path) {
    using Outcome = ArgFileRead::Outcome;
    ArgFileRead file;
    const UniqueFile in(std::fopen(path.c_str(), "rb"));
    if (in == nullptr) {
        return file;
    }
    char buffer[8192];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        if (file.content.size() + got > kLargestArgumentFile) {
            return ArgFileRead{Outcome::NotRead, std::string()};
        }
        file.content.append(buffer, got);
    }
    // A directory opens, and then fails to read with EISDIR.
    file.outcome = std::ferror(in.get()) != 0 ? Outcome::NotRead : Outcome::Read;
    return file;
}

// The first entry reads the command line for the options it needs before the launch reads it whole: both
// passes share one reading of each @file.
ArgFileReadings& argFileReadings() {
    static ArgFileReadings readings(readWholeFile);
    return readings;
}

// The feature release named by the runtime's release file; 0 when it names none. Read once per launch: the
// command line and the rules for main both depend on it.
int runtimeFeature(const std::string& home) {
    return featureReleaseFromReleaseFile(readWholeFile(home + "/release").content);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

CommandLineInput commandLineInput(int argc, char** argv, int feature) {
    CommandLineInput input;
    for (int i = 1; i < argc; ++i) {
        input.args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    input.jdkJavaOptions = environment("JDK_JAVA_OPTIONS");
    input.readFile = argFileReadings().pass();
    // Opening is enough: `java` takes a directory named like a source file for one, and fails to read it.
    input.exists = [](const std::string& path) { return UniqueFile(std::fopen(path.c_str(), "rb")) != nullptr; };
    input.runtimeFeature = feature;
    input.macLauncherOptions = platform::hasMacLauncherOptions();
    return input;
}

std::string runtimeHome() {
    const std::string loaded = platform::loadedLibraryPath();
    const std::string real = loaded.empty() ? std::string() : platform::realPath(loaded);
    debugLine("library loaded as \"" + loaded + "\", real path \"" + real + "\"");
    std::string home = runtimeHomeFromLibrary(real);
    if (home.empty()) {
        errorLine("Error: cannot find the Java runtime: the launcher library \"" + (real.empty() ? loaded : real) +
                  "\" is not in a runtime's lib or lib/zarn directory");
    }
    return home;
}

// Applies the first reading of a -jar application's manifest, the one made before the JVM exists. Returns false
// (message printed) when `java -jar` would refuse the jar at this stage; the JVM reads the manifest once more and
// takes the main class and the agent from there.
bool applyJarManifest(LaunchPlan& plan, ApplicationLaunch& launch, std::optional<SplashImage>& splash) {
    const JarManifest manifest = readJarManifest(plan.target);
    if (manifest.status != JarManifest::Status::Ok) {
        errorLine(jarErrorMessage(manifest.status, plan.target));
        return false;
    }
    const JarLaunchAttributes attributes = jarLaunchAttributes(manifest.attributes);
    launch.addOpens = attributes.addOpens;
    launch.addExports = attributes.addExports;
    // Runtimes before 22 do not know the attribute and `java -jar` of theirs ignores it. Any other value is
    // refused in the JVM, after the jar's agent has run.
    if (attributes.enableNativeAccess == "ALL-UNNAMED" && launch.runtimeFeature >= 22) {
        plan.vmOptions.push_back(VmOption{"--enable-native-access=ALL-UNNAMED"});
    }
    // As with `java`, a -splash: option wins over the jar's own image.
    if (attributes.splashImage && !plan.splash) {
        splash = SplashImage{*attributes.splashImage, plan.target};
    }
    return true;
}

void printCreateFailure() {
    errorLine("Error: Could not create the Java Virtual Machine.");
    errorLine("Error: A fatal exception has occurred. Program will exit.");
}

// A JVM created on the calling thread, destroyed when the launch is over.
struct CreatedJvm {
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
};

// Opens the runtime's JVM library; null (message printed) when it is not there or is no JVM.
CreateJavaVM openJvm(const std::string& home) {
    const std::string jvmPath = home + "/" + platform::jvmLibraryRelativePath();
    debugLine("JVM library \"" + jvmPath + "\"");
    std::string loadError;
    void* jvmLibrary = platform::openLibrary(jvmPath, loadError);
    if (jvmLibrary == nullptr) {
        errorLine("Error: cannot load the Java virtual machine " + jvmPath + ": " + loadError);
        return nullptr;
    }
    const auto create = reinterpret_cast<CreateJavaVM>(platform::findSymbol(jvmLibrary, "JNI_CreateJavaVM"));
    if (create == nullptr) {
        errorLine("Error: " + jvmPath + " has no JNI_CreateJavaVM: it is not a Java virtual machine");
    }
    return create;
}

// Creates the JVM with `options`; an empty result (message printed as `java` prints it) when it refuses.
std::optional<CreatedJvm> createJvm(CreateJavaVM create, const std::vector<std::string>& options) {
    std::vector<JavaVMOption> vmOptions;
    vmOptions.reserve(options.size());
    for (const auto& option : options) {
        debugLine("JVM option: " + option);
        vmOptions.push_back(JavaVMOption{const_cast<char*>(option.c_str()), nullptr});
    }
    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_8;
    initArgs.nOptions = static_cast<jint>(vmOptions.size());
    initArgs.options = vmOptions.data();
    initArgs.ignoreUnrecognized = JNI_FALSE;
    CreatedJvm jvm;
    const jint created = create(&jvm.vm, reinterpret_cast<void**>(&jvm.env), &initArgs);
    if (created != JNI_OK || jvm.vm == nullptr || jvm.env == nullptr) {
        debugLine("JNI_CreateJavaVM returned " + std::to_string(created));
        printCreateFailure();
        return std::nullopt;
    }
    return jvm;
}

// The main thread leaves the JVM first, so that DestroyJavaVM waits for every other non-daemon thread.
void destroyJvm(const CreatedJvm& jvm) {
    if (jvm.vm->DetachCurrentThread() != JNI_OK) {
        debugLine("DetachCurrentThread failed");
    }
    jvm.vm->DestroyJavaVM();
}

// -fullversion reads nothing else of the command line: the version comes from a JVM made without options,
// so that options the JVM would refuse do not stand in the way, as with `java`.
LaunchOutcome fullVersion(const std::string& home, bool toStdout) {
    debugLine("launcher action: full version, from a JVM without options");
    const CreateJavaVM create = openJvm(home);
    const std::optional<CreatedJvm> jvm = create != nullptr ? createJvm(create, {}) : std::nullopt;
    if (!jvm) {
        return LaunchOutcome::LaunchFailed;
    }
    const bool printed = printFullVersion(jvm->env, toStdout);
    destroyJvm(*jvm);
    return printed ? LaunchOutcome::Succeeded : LaunchOutcome::LaunchFailed;
}

LaunchOutcome outcomeOf(ActionsOutcome actions) {
    return actions == ActionsOutcome::Done ? LaunchOutcome::Succeeded : LaunchOutcome::LaunchFailed;
}

}  // namespace

FirstCallOptions firstCallOptions(int argc, char** argv) {
    // Before the runtime is known: the release matters to neither option.
    const LaunchPlan plan = parseCommandLine(commandLineInput(argc, argv, 0)).plan;
    return FirstCallOptions{plan.threadStackSize, plan.mac.startOnFirstThread};
}

LaunchOutcome launchJava(int argc, char** argv) {
    const std::string home = runtimeHome();
    if (home.empty()) {
        return LaunchOutcome::LaunchFailed;
    }
    debugLine("runtime home \"" + home + "\"");
    const int feature = runtimeFeature(home);

    ParsedCommandLine parsed = parseCommandLine(commandLineInput(argc, argv, feature));
    // The last reading of the command line.
    argFileReadings().forget();
    for (const auto& note : parsed.notes) {
        noteLine(note);
    }
    if (!parsed.error.empty()) {
        errorLine(parsed.error);
        return LaunchOutcome::LaunchFailed;
    }
    LaunchPlan& plan = parsed.plan;
    for (const auto& option : plan.ignored) {
        debugLine("launcher option " + option + " ignored");
    }
    exportMacLauncherEnvironment(plan.mac);
    if (plan.actions.final == LauncherActions::Final::FullVersion) {
        return fullVersion(home, plan.actions.finalToStdout);
    }

    ApplicationLaunch launch;
    launch.mode = plan.mode;
    launch.target = plan.target;
    launch.appArgs = plan.appArgs;
    launch.runtimeFeature = feature;
    launch.dryRun = plan.dryRun;
    launch.enablePreview = plan.enablePreview;
    std::optional<SplashImage> splash;
    if (plan.splash) {
        splash = SplashImage{*plan.splash, std::string()};
    }
    if (plan.mode == LaunchMode::Jar) {
        if (!applyJarManifest(plan, launch, splash)) {
            return LaunchOutcome::LaunchFailed;
        }
    }

    const std::vector<std::string> options = jvmOptions(plan, environment("CLASSPATH"), expandClassPathWildcards);
    const CreateJavaVM create = openJvm(home);
    if (create == nullptr) {
        return LaunchOutcome::LaunchFailed;
    }
    if (splash) {
        showSplashScreen(home, *splash);
    }
    const std::optional<CreatedJvm> jvm = createJvm(create, options);
    if (!jvm) {
        return LaunchOutcome::LaunchFailed;
    }

    // Only the help lists the runtime's VMs.
    const std::vector<VmChoice> vmChoices = plan.actions.final == LauncherActions::Final::Help
                                                ? helpVmChoices(readWholeFile(home + "/lib/jvm.cfg").content)
                                                : std::vector<VmChoice>();
    const ActionsOutcome actions = performLauncherActions(jvm->env, plan, vmChoices);
    const LaunchOutcome result =
        actions == ActionsOutcome::Continue ? runApplication(jvm->env, launch) : outcomeOf(actions);
    debugLine(std::string(actions != ActionsOutcome::Continue  ? "a launcher action ended the launch"
                          : result == LaunchOutcome::Succeeded ? "main returned"
                          : result == LaunchOutcome::ApplicationFailed
                              ? "the application ended with an uncaught exception"
                              : "main was not started") +
              "; waiting for the JVM to end");
    destroyJvm(*jvm);
    return result;
}

}  // namespace zarn
