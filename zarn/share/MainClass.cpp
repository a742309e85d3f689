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

    MainClass fromClassPath(const std::string& target) {
        jstring name = decode(dotted(target));
        jclass loaderClass = java.findClass("java/lang/ClassLoader");
        if (name == nullptr || loaderClass == nullptr) {
            return MainClass{};
        }
        jobject loader = java.callStaticObject(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
        if (loader == nullptr) {
            return MainClass{};
        }
        jobject cls = java.callObject(loader, loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;", name);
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
            // `java` records the class it took from the descriptor, for tools that read the property.
            jclass systemClass = java.findClass("java/lang/System");
            jstring key = java.ascii("jdk.module.main.class");
            if (systemClass == nullptr || key == nullptr ||
                (java.callStaticObject(systemClass, "setProperty",
                                       "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", key, className),
                 java.pending())) {
                return MainClass{};
            }
        } else {
            className = decode(givenClass);
            if (className == nullptr) {
                return MainClass{};
            }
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

private:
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
    return mode == LaunchMode::Module ? finder.fromModule(target) : finder.fromClassPath(target);
}

void openPackagesToAllUnnamed(Java& java, const NativeText& text, const std::vector<std::string>& addOpens,
                              const std::vector<std::string>& addExports) {
    MainClassFinder(java, text).openPackages(addOpens, addExports);
}

}  // namespace zarn
