#include "MainClass.h"

#include "Debug.h"

namespace zarn {

namespace {

class MainClassFinder {
public:
    MainClassFinder(Java& java, const NativeText& text) : java(java), text(text) {}

    void openPackages(const std::vector<std::string>& addOpens, const std::vector<std::string>& addExports) {
        if (addOpens.empty() && addExports.empty()) {
            return;
        }
        jclass moduleClass = java.findClass("java/lang/Module");
        jmethodID opens = moduleClass == nullptr
                              ? nullptr
                              : java.method(moduleClass, "implAddOpensToAllUnnamed", "(Ljava/lang/String;)V");
        java->ExceptionClear();
        jmethodID exports = moduleClass == nullptr
                                ? nullptr
                                : java.method(moduleClass, "implAddExportsToAllUnnamed", "(Ljava/lang/String;)V");
        java->ExceptionClear();
        for (const auto& entry : addOpens) {
            addToAllUnnamed(moduleClass, opens, entry, "Add-Opens");
        }
        for (const auto& entry : addExports) {
            addToAllUnnamed(moduleClass, exports, entry, "Add-Exports");
        }
    }

    MainClass fromClassPath(const std::string& target) { return fromClassPath(decode(dotted(target))); }

    MainClass fromClassPath(jstring name) {
        jclass loaderClass = java.findClass("java/lang/ClassLoader");
        if (name == nullptr || loaderClass == nullptr) {
            return MainClass{};
        }
        jobject loader = java.callStaticObject(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
        if (loader == nullptr) {
            return MainClass{};
        }
        // Class.forName rather than loader.loadClass: the same call `java` makes, so that what the JVM logs about
        // loading and linking (-verbose:class, -verbose:jni) is the same, and the class is not initialised.
        jclass classClass = java.findClass("java/lang/Class");
        jobject cls = classClass == nullptr
                          ? nullptr
                          : java.callStaticObject(classClass, "forName",
                                                  "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;", name,
                                                  JNI_FALSE, loader);
        if (cls != nullptr) {
            return MainClass{static_cast<jclass>(cls), name};
        }
        if (java.pendingIs("java/lang/ClassNotFoundException") || java.pendingIs("java/lang/NoClassDefFoundError")) {
            java.reportPending("Error: Could not find or load main class ", name, "Caused by: ");
        } else if (java.pendingIs("java/lang/LinkageError")) {
            java.reportPending("Error: LinkageError occurred while loading main class ", name, "\t");
        }
        return MainClass{};
    }

    MainClass fromModule(const std::string& target) {
        const auto [moduleName, givenClass] = splitModuleTarget(target);
        jobject module = bootModule(moduleName);
        jstring moduleText = decode(moduleName);
        if (module == nullptr || moduleText == nullptr) {
            if (!java.pending()) {
                java.printError({"Error: module ", moduleText, " not found in the boot layer"});
            }
            return MainClass{};
        }
        jstring className = nullptr;
        if (givenClass.empty()) {
            jclass moduleClass = java.findClass("java/lang/Module");
            jclass descriptorClass = java.findClass("java/lang/module/ModuleDescriptor");
            jclass optionalClass = java.findClass("java/util/Optional");
            if (moduleClass == nullptr || descriptorClass == nullptr || optionalClass == nullptr) {
                return MainClass{};
            }
            jobject descriptor =
                java.callObject(module, moduleClass, "getDescriptor", "()Ljava/lang/module/ModuleDescriptor;");
            jobject mainClass = descriptor == nullptr ? nullptr
                                                      : java.callObject(descriptor, descriptorClass, "mainClass",
                                                                        "()Ljava/util/Optional;");
            className = mainClass == nullptr
                            ? nullptr
                            : static_cast<jstring>(java.callObject(mainClass, optionalClass, "orElse",
                                                                   "(Ljava/lang/Object;)Ljava/lang/Object;", nullptr));
            if (java.pending()) {
                return MainClass{};
            }
            if (className == nullptr) {
                java.printError({"module ", moduleText,
                                 " does not have a ModuleMainClass attribute, use -m <module>/<main-class>"});
                return MainClass{};
            }
        } else {
            className = decode(givenClass);
            if (className == nullptr) {
                return MainClass{};
            }
        }
        // `java` records the main class, named or taken from the descriptor, for tools that read the property;
        // only now, so that it is not among the settings the JVM lists at its start.
        jclass systemClass = java.findClass("java/lang/System");
        jstring key = java.ascii("jdk.module.main.class");
        if (systemClass == nullptr || key == nullptr ||
            (java.callStaticObject(systemClass, "setProperty",
                                   "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", key, className),
             java.pending())) {
            return MainClass{};
        }
        jclass classClass = java.findClass("java/lang/Class");
        jobject cls =
            classClass == nullptr
                ? nullptr
                : java.callStaticObject(classClass, "forName",
                                        "(Ljava/lang/Module;Ljava/lang/String;)Ljava/lang/Class;", module, className);
        if (java.pending()) {
            if (java.pendingIs("java/lang/LinkageError")) {
                java.reportPending("Error: LinkageError occurred while loading main class ", className, "\t");
            }
            return MainClass{};
        }
        if (cls == nullptr) {
            java.printError({"Error: Could not find or load main class ", className, " in module ", moduleText});
            return MainClass{};
        }
        return MainClass{static_cast<jclass>(cls), className};
    }

    // The runtime's own launcher helper, as `java` calls it: it loads the main class and checks its main method,
    // and where it gives up it prints java's message (with -Xdiag, its stack trace too) and ends the process.
    // What it throws instead is reported as `java` reports it: its line first, the exception left pending.
    MainClass fromLauncherHelper(LaunchMode mode, const std::string& target) {
        jclass helper = java.findClass("sun/launcher/LauncherHelper");
        jstring name = decode(target);
        if (helper == nullptr || name == nullptr) {
            return MainClass{};
        }
        jobject cls = java.callStaticObject(helper, "checkAndLoadMain", "(ZILjava/lang/String;)Ljava/lang/Class;",
                                            jboolean{JNI_TRUE}, helperMode(mode), name);
        if (cls == nullptr) {
            jthrowable pending = java->ExceptionOccurred();
            if (pending != nullptr) {
                java->ExceptionClear();
                java.printError({"Error: A JNI error has occurred, please check your installation and try again"});
                java->ExceptionClear();
                java->Throw(pending);
            }
            return MainClass{};
        }
        // The class's own name: for a jar or a module the target names something else.
        jclass classClass = java.findClass("java/lang/Class");
        jobject className =
            classClass == nullptr ? nullptr : java.callObject(cls, classClass, "getName", "()Ljava/lang/String;");
        return className == nullptr ? MainClass{}
                                    : MainClass{static_cast<jclass>(cls), static_cast<jstring>(className)};
    }

    JarStart startJar(const std::string& jarPath, bool checkNativeAccess) {
        jstring jarName = decode(jarPath);
        jclass jarClass = java.findClass("java/util/jar/JarFile");
        jmethodID open = jarName == nullptr || jarClass == nullptr
                             ? nullptr
                             : java.method(jarClass, "<init>", "(Ljava/lang/String;)V");
        jobject jar = open == nullptr ? nullptr : java->NewObject(jarClass, open, jarName);
        jobject manifest = jar == nullptr || java.pending()
                               ? nullptr
                               : java.callObject(jar, jarClass, "getManifest", "()Ljava/util/jar/Manifest;");
        JarStart start;
        if (manifest != nullptr) {
            start = fromManifest(manifest, jarName, checkNativeAccess);
        } else if (jar != nullptr && !java.pending()) {
            java.printError({"manifest not found in ", jarName});
        }
        // The stricter reading refuses what the first one let through: a byte-order mark, a blank before a
        // colon, an over-long line, a section without a name, a name with characters a name may not have.
        if (java.pendingIs("java/io/IOException")) {
            java->ExceptionClear();
            java.printError({"Error: An unexpected error occurred while trying to open file ", jarName});
            start = JarStart{};
        }
        if (jar != nullptr) {
            closeKeepingPending(jar, jarClass);
        }
        return start;
    }

private:
    // The main section's Main-Class; null when java stops there. A jar with an agent is left to the launcher
    // helper: `java` starts the agent from inside it, so its frames are among those that a failing agent prints,
    // and where the agent fails the helper ends the process itself.
    JarStart fromManifest(jobject manifest, jstring jarName, bool checkNativeAccess) {
        jclass manifestClass = java.findClass("java/util/jar/Manifest");
        jclass attributesClass = java.findClass("java/util/jar/Attributes");
        jobject attributes =
            manifestClass == nullptr || attributesClass == nullptr
                ? nullptr
                : java.callObject(manifest, manifestClass, "getMainAttributes", "()Ljava/util/jar/Attributes;");
        jstring mainClass = attributes == nullptr ? nullptr : attributeValue(attributes, attributesClass, "Main-Class");
        if (java.pending() || attributes == nullptr) {
            return JarStart{};
        }
        if (mainClass == nullptr) {
            java.printError({"no main manifest attribute, in ", jarName});
            return JarStart{};
        }
        jstring agent = attributeValue(attributes, attributesClass, "Launcher-Agent-Class");
        if (java.pending()) {
            return JarStart{};
        }
        if (agent != nullptr) {
            return JarStart{nullptr, true};
        }
        jclass stringClass = java.findClass("java/lang/String");
        if (checkNativeAccess && !nativeAccessAllowed(attributes, attributesClass, stringClass)) {
            return JarStart{};
        }
        return JarStart{static_cast<jstring>(java.callObject(mainClass, stringClass, "trim", "()Ljava/lang/String;")),
                        false};
    }

    // False when Enable-Native-Access names anything but ALL-UNNAMED, compared as written (java's message
    // printed), or on a Java exception.
    bool nativeAccessAllowed(jobject attributes, jclass attributesClass, jclass stringClass) {
        jstring value = attributeValue(attributes, attributesClass, "Enable-Native-Access");
        jstring allowed = value == nullptr ? nullptr : java.ascii("ALL-UNNAMED");
        bool same = false;
        if (java.pending() || value == nullptr ||
            !java.callBoolean(value, stringClass, "equals", "(Ljava/lang/Object;)Z", same, allowed)) {
            return !java.pending();
        }
        if (!same) {
            java.printError({"Error: illegal value \"", value,
                             "\" for Enable-Native-Access manifest attribute. Only ALL-UNNAMED is allowed"});
        }
        return same;
    }

    jstring attributeValue(jobject attributes, jclass attributesClass, const char* name) {
        jstring key = java.ascii(name);
        return key == nullptr ? nullptr
                              : static_cast<jstring>(java.callObject(attributes, attributesClass, "getValue",
                                                                     "(Ljava/lang/String;)Ljava/lang/String;", key));
    }

    // Closing the jar must not hide an exception that is still to be reported.
    void closeKeepingPending(jobject jar, jclass jarClass) {
        jthrowable pending = java->ExceptionOccurred();
        java->ExceptionClear();
        jmethodID close = java.method(jarClass, "close", "()V");
        if (close != nullptr) {
            java->CallVoidMethod(jar, close);
        }
        java->ExceptionClear();
        if (pending != nullptr) {
            java->Throw(pending);
        }
    }

    void addToAllUnnamed(jclass moduleClass, jmethodID add, const std::string& entry, const char* attribute) {
        const auto slash = entry.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == entry.size()) {
            return;
        }
        if (add == nullptr) {
            debugLine(std::string("this runtime offers no way to apply ") + attribute + ": " + entry);
            return;
        }
        jobject module = bootModule(entry.substr(0, slash));
        jstring package = module == nullptr ? nullptr : decode(entry.substr(slash + 1));
        jobject packages =
            package == nullptr ? nullptr : java.callObject(module, moduleClass, "getPackages", "()Ljava/util/Set;");
        jclass setClass = packages == nullptr ? nullptr : java.findClass("java/util/Set");
        bool known = false;
        if (setClass != nullptr &&
            java.callBoolean(packages, setClass, "contains", "(Ljava/lang/Object;)Z", known, package) && known) {
            java->CallVoidMethod(module, add, package);
            debugLine(std::string(attribute) + ": " + entry);
        }
        java->ExceptionClear();
    }

    /// The named module of the boot layer, or null (no exception pending) when there is none.
    jobject bootModule(const std::string& name) {
        jclass layerClass = java.findClass("java/lang/ModuleLayer");
        jclass optionalClass = java.findClass("java/util/Optional");
        jstring moduleName = decode(name);
        if (layerClass == nullptr || optionalClass == nullptr || moduleName == nullptr) {
            return nullptr;
        }
        jobject layer = java.callStaticObject(layerClass, "boot", "()Ljava/lang/ModuleLayer;");
        jobject found = layer == nullptr ? nullptr
                                         : java.callObject(layer, layerClass, "findModule",
                                                           "(Ljava/lang/String;)Ljava/util/Optional;", moduleName);
        return found == nullptr
                   ? nullptr
                   : java.callObject(found, optionalClass, "orElse", "(Ljava/lang/Object;)Ljava/lang/Object;", nullptr);
    }

    // The helper's numbers for what the target names.
    static jint helperMode(LaunchMode mode) {
        switch (mode) {
            case LaunchMode::Jar:
                return 2;
            case LaunchMode::Module:
                return 3;
            case LaunchMode::Source:
                return 4;
            default:
                return 1;
        }
    }

    static std::string dotted(std::string name) {
        for (char& c : name) {
            if (c == '/') {
                c = '.';
            }
        }
        return name;
    }

    jstring decode(const std::string& bytes) { return text.decode(java, bytes); }

    Java& java;
    const NativeText& text;
};

}  // namespace

MainClass loadMainClass(Java& java, const NativeText& text, LaunchMode mode, const std::string& target) {
    MainClassFinder finder(java, text);
    switch (mode) {
        case LaunchMode::Module:
            return finder.fromModule(target);
        case LaunchMode::Source:
            // The helper loads the compiler's launcher, so that a runtime without jdk.compiler fails with
            // java's own exception and stack.
            return finder.fromLauncherHelper(mode, target);
        default:
            return finder.fromClassPath(target);
    }
}

MainClass loadMainClass(Java& java, const NativeText& text, jstring name) {
    jclass stringClass = java.findClass("java/lang/String");
    jstring binaryName = name == nullptr || stringClass == nullptr
                             ? nullptr
                             : static_cast<jstring>(java.callObject(name, stringClass, "replace",
                                                                    "(CC)Ljava/lang/String;", jchar{'/'}, jchar{'.'}));
    return binaryName == nullptr ? MainClass{} : MainClassFinder(java, text).fromClassPath(binaryName);
}

MainClass loadMainClassAsJava(Java& java, const NativeText& text, LaunchMode mode, const std::string& target) {
    return MainClassFinder(java, text).fromLauncherHelper(mode, target);
}

bool launchDiagnosticsRequested(Java& java) {
    // The runtime takes the property out of the system properties while it starts and keeps it among the saved
    // ones, where its launcher helper reads it; JNI does not check that java.base keeps that class to itself.
    jclass vmClass = java.findClass("jdk/internal/misc/VM");
    jstring key = vmClass == nullptr ? nullptr : java.ascii("sun.java.launcher.diag");
    jobject value = key == nullptr ? nullptr
                                   : java.callStaticObject(vmClass, "getSavedProperty",
                                                           "(Ljava/lang/String;)Ljava/lang/String;", key);
    java->ExceptionClear();
    return value != nullptr;
}

JarStart startJarApplication(Java& java, const NativeText& text, const std::string& jarPath, int runtimeFeature) {
    return MainClassFinder(java, text).startJar(jarPath, runtimeFeature >= 22);
}

void openPackagesToAllUnnamed(Java& java, const NativeText& text, const std::vector<std::string>& addOpens,
                              const std::vector<std::string>& addExports) {
    MainClassFinder(java, text).openPackages(addOpens, addExports);
}

}  // namespace zarn
