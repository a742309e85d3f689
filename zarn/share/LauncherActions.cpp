/*
 * Runs the launcher actions of the plan through the runtime's own Java classes over JNI, and
 * prints the full version from a JVM made only for that. performLauncherActions opens a frame for
 * 32 local references and hands the plan to an ActionRunner. The runner resolves the helper class
 * once and then calls its static void methods in a fixed order, stopping at the first action that
 * ends the launch or fails. printFullVersion chains its lookups so that the first null skips every
 * later step and ends in one error line.
 */
#include "LauncherActions.h"

#include <cstdio>
#include <string>

#include "Debug.h"
#include "Jni.h"

namespace zarn {

namespace {

constexpr const char* kHelper = "sun/launcher/LauncherHelper";
constexpr const char* kVersionProps = "java/lang/VersionProps";

class ActionRunner {
public:
    // The choices are held by reference, so the vector must outlive the runner;
    // performLauncherActions only builds a temporary runner, which its caller's vector outlives.
    ActionRunner(JNIEnv* env, const std::vector<VmChoice>& vmChoices) : java(env), vmChoices(vmChoices) {}

    ActionsOutcome run(const LaunchPlan& plan) {
        const LauncherActions& actions = plan.actions;
        // text must be initialised before decode is used for -XshowSettings and --describe-module,
        // and helper is resolved here once for every later call.
        if (!text.init(java) || (helper = java.findClass(kHelper)) == nullptr) {
            return failed("the runtime's launcher helper");
        }
        if (actions.showSettings) {
            debugLine("launcher action: " + *actions.showSettings);
            jstring option = text.decode(java, *actions.showSettings);
            // The settings never end the launch: on success control falls through to the later
            // actions. The plan's heap and stack sizes are passed as jlong to fill the
            // descriptor's three J slots.
            if (option == nullptr ||
                !callStatic(helper, "showSettings", "(ZLjava/lang/String;JJJ)V", JNI_TRUE, option,
                            static_cast<jlong>(plan.initialHeapSize), static_cast<jlong>(plan.maxHeapSize),
                            static_cast<jlong>(plan.threadStackSize))) {
                return failed("-XshowSettings");
            }
        }
        // Listing or describing modules ends the launch before any version is shown.
        if (actions.listModules) {
            debugLine("launcher action: --list-modules");
            // Done whenever the call throws nothing, even when a version or help was also asked
            // for.
            return callStatic(helper, "listModules", "()V") ? ActionsOutcome::Done : failed("--list-modules");
        }
        if (actions.describeModule) {
            debugLine("launcher action: --describe-module " + *actions.describeModule);
            jstring module = text.decode(java, *actions.describeModule);
            // A null from decode short-circuits before the call, and failed then reports any
            // pending exception.
            return module != nullptr && callStatic(helper, "describeModule", "(Ljava/lang/String;)V", module)
                       ? ActionsOutcome::Done
                       : failed("--describe-module");
        }
        using Final = LauncherActions::Final;
        // -showversion prints and goes on to the next action, while Final::Version prints and ends
        // here with Done.
        if (actions.showVersion || actions.final == Final::Version) {
            debugLine(std::string("launcher action: version to ") + (actions.versionToStdout ? "stdout" : "stderr"));
            jclass versionProps = java.findClass(kVersionProps);
            // One method prints both forms: the "java version" lines to standard error, the newer to standard
            // output.
            if (versionProps == nullptr ||
                !callStatic(versionProps, "print", "(Z)V", actions.versionToStdout ? JNI_FALSE : JNI_TRUE)) {
                return failed("the version");
            }
            if (actions.final == Final::Version) {
                return ActionsOutcome::Done;
            }
        }
        // The JVM checked the modules as it started (the property is among its options); nothing else runs.
        if (actions.validateModules) {
            debugLine("launcher action: --validate-modules");
            return ActionsOutcome::Done;
        }
        // Both help texts take the same inverted flag, so finalToStdout false passes JNI_TRUE.
        const jboolean toStderr = actions.finalToStdout ? JNI_FALSE : JNI_TRUE;
        if (actions.final == Final::Help) {
            debugLine("launcher action: help");
            return printHelp(toStderr) ? ActionsOutcome::Done : failed("the help");
        }
        if (actions.final == Final::ExtraHelp) {
            debugLine("launcher action: extra help");
            return callStatic(helper, "printXUsageMessage", "(Z)V", toStderr) ? ActionsOutcome::Done
                                                                              : failed("the extra help");
        }
        // Reached when no action ended the launch, including when only the settings or
        // -showversion ran.
        return ActionsOutcome::Continue;
    }

private:
    // initHelpMessage must come before the appends, and printHelpMessage after them. Each VM
    // choice adds one line, as a synonym or a selectable VM. An empty list adds none, and any null
    // string or pending exception stops with false.
    bool printHelp(jboolean toStderr) {
        // The program name `java` uses in its usage lines.
        jstring program = java.ascii("java");
        if (program == nullptr || !callStatic(helper, "initHelpMessage", "(Ljava/lang/String;)V", program)) {
            return false;
        }
        for (const VmChoice& choice : vmChoices) {
            jstring option = java.ascii(choice.option.c_str());
            jstring vm = java.ascii(choice.vm.c_str());
            const char* append = choice.synonym ? "appendVmSynonymMessage" : "appendVmSelectMessage";
            if (option == nullptr || vm == nullptr ||
                !callStatic(helper, append, "(Ljava/lang/String;Ljava/lang/String;)V", option, vm)) {
                return false;
            }
        }
        return callStatic(helper, "printHelpMessage", "(Z)V", toStderr);
    }

    template <typename... Args>
    bool callStatic(jclass cls, const char* name, const char* signature, Args... args) {
        // A method the runtime lacks returns false without calling anything.
        jmethodID id = java.staticMethod(cls, name, signature);
        if (id == nullptr) {
            return false;
        }
        java->CallStaticVoidMethod(cls, id, args...);
        // Success means only that nothing was thrown, because the methods called here return void.
        return !java.pending();
    }

    // The runtime lacks what `java` would call, or it threw: the runtime's report of the exception, then ours.
    ActionsOutcome failed(const char* what) {
        // The runtime's report comes first, and only when an exception is pending. After this no
        // exception is left pending.
        if (java.pending()) {
            dispatchUncaught(java);
        }
        errorLine(std::string("Error: the runtime cannot print ") + what);
        return ActionsOutcome::Failed;
    }

    Java java;
    const std::vector<VmChoice>& vmChoices;
    NativeText text;
    // Stays null until run resolves it, and printHelp is only reached after that.
    jclass helper = nullptr;
};

// The characters of a Java string in modified UTF-8, which for a version and a launcher name is their ASCII.
std::string utf(Java& java, jstring string) {
    // A null string, or a failed GetStringUTFChars, gives an empty string, and the release call is
    // then skipped.
    const char* chars = string != nullptr ? java->GetStringUTFChars(string, nullptr) : nullptr;
    if (chars == nullptr) {
        return std::string();
    }
    std::string result(chars);
    java->ReleaseStringUTFChars(string, chars);
    return result;
}

}  // namespace

ActionsOutcome performLauncherActions(JNIEnv* env, const LaunchPlan& plan, const std::vector<VmChoice>& vmChoices) {
    // When the frame cannot be opened, the pending exception is reported, Failed is returned and
    // no runner is built.
    LocalFrame frame(env, 32);
    if (!frame.ok()) {
        Java java(env);
        return (dispatchUncaught(java), ActionsOutcome::Failed);
    }
    return ActionRunner(env, vmChoices).run(plan);
}

bool printFullVersion(JNIEnv* env, bool toStdout) {
    LocalFrame frame(env, 16);
    Java java(env);
    jclass versionProps = frame.ok() ? java.findClass(kVersionProps) : nullptr;
    // Each lookup runs only when the one before gave non-null. For example, a missing
    // launcher_name field leaves nameField null, and from there the class, key and version all
    // stay null.
    jfieldID nameField =
        versionProps != nullptr ? java->GetStaticFieldID(versionProps, "launcher_name", "Ljava/lang/String;") : nullptr;
    // GetStaticFieldID can leave an exception pending, so the chain stops here when it does.
    jclass system = nameField != nullptr && !java.pending() ? java.findClass("java/lang/System") : nullptr;
    jstring key = system != nullptr ? java.ascii("java.runtime.version") : nullptr;
    jstring version = key != nullptr ? static_cast<jstring>(java.callStaticObject(
                                           system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;", key))
                                     : nullptr;
    if (version == nullptr) {
        if (java.pending()) {
            dispatchUncaught(java);
        }
        errorLine("Error: the runtime cannot print its full version");
        return false;
    }
    // Reached only with a non-null version, which the chain gives only after versionProps and
    // nameField were found.
    const std::string name = utf(java, static_cast<jstring>(java->GetStaticObjectField(versionProps, nameField)));
    const std::string runtimeVersion = utf(java, version);
    // Standard output gets the two values plainly and is flushed at once. Standard error gets the
    // quoted "full version" line through noteLine.
    if (toStdout) {
        std::printf("%s %s\n", name.c_str(), runtimeVersion.c_str());
        std::fflush(stdout);
    } else {
        noteLine(name + " full version \"" + runtimeVersion + "\"");
    }
    return true;
}

}  // namespace zarn
