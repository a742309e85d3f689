#include "JniApplication.h"

#include <initializer_list>

#include "Debug.h"

namespace zarn {

namespace {

constexpr jint kModifierPrivate = 0x0002;
constexpr jint kModifierStatic = 0x0008;
constexpr jint kModifierAbstract = 0x0400;

/// Every local reference made during the launch lives in one frame, released when the launch ends.
class LocalFrame {
public:
    LocalFrame(JNIEnv* env, jint capacity) : env(env), pushed(env->PushLocalFrame(capacity) == 0) {}
    ~LocalFrame() {
        if (pushed) {
            env->PopLocalFrame(nullptr);
        }
    }
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

    bool ok() const { return pushed; }

private:
    JNIEnv* env;
    bool pushed;
};

/// A piece of a message: plain ASCII text from here, or a Java string.
struct Part {
    Part(const char* text) : text(text) {}
    Part(jstring string) : string(string) {}
    const char* text = nullptr;
    jstring string = nullptr;
};

// The JNI calls the launch needs, each checking for a Java exception right after the call. A failed call
// leaves the exception pending and returns null / false; the caller decides what it means.
class Java {
public:
    explicit Java(JNIEnv* env) : env(env) {}

    JNIEnv* operator->() const { return env; }
    JNIEnv* get() const { return env; }

    bool pending() const { return env->ExceptionCheck() == JNI_TRUE; }

    jclass findClass(const char* name) { return env->FindClass(name); }

    jmethodID method(jclass cls, const char* name, const char* signature) {
        jmethodID id = env->GetMethodID(cls, name, signature);
        return pending() ? nullptr : id;
    }

    jmethodID staticMethod(jclass cls, const char* name, const char* signature) {
        jmethodID id = env->GetStaticMethodID(cls, name, signature);
        return pending() ? nullptr : id;
    }

    template <typename... Args>
    jobject callObject(jobject target, jclass cls, const char* name, const char* signature, Args... args) {
        jmethodID id = method(cls, name, signature);
        if (id == nullptr) {
            return nullptr;
        }
        jobject result = env->CallObjectMethod(target, id, args...);
        return pending() ? nullptr : result;
    }

    template <typename... Args>
    jobject callStaticObject(jclass cls, const char* name, const char* signature, Args... args) {
        jmethodID id = staticMethod(cls, name, signature);
        if (id == nullptr) {
            return nullptr;
        }
        jobject result = env->CallStaticObjectMethod(cls, id, args...);
        return pending() ? nullptr : result;
    }

    template <typename... Args>
    bool callInt(jobject target, jclass cls, const char* name, const char* signature, jint& out, Args... args) {
        jmethodID id = method(cls, name, signature);
        if (id == nullptr) {
            return false;
        }
        out = env->CallIntMethod(target, id, args...);
        return !pending();
    }

    template <typename... Args>
    bool callBoolean(jobject target, jclass cls, const char* name, const char* signature, bool& out, Args... args) {
        jmethodID id = method(cls, name, signature);
        if (id == nullptr) {
            return false;
        }
        out = env->CallBooleanMethod(target, id, args...) == JNI_TRUE;
        return !pending();
    }

    /// True when the pending exception is an instance of `className`; the exception stays pending.
    bool pendingIs(const char* className) {
        jthrowable exception = env->ExceptionOccurred();
        if (exception == nullptr) {
            return false;
        }
        env->ExceptionClear();
        jclass cls = env->FindClass(className);
        const bool result = cls != nullptr && env->IsInstanceOf(exception, cls) == JNI_TRUE;
        if (cls == nullptr) {
            env->ExceptionClear();
        }
        env->Throw(exception);
        return result;
    }

    jstring ascii(const char* text) {
        jstring result = env->NewStringUTF(text);
        return pending() ? nullptr : result;
    }

    /// The text of `object.toString()`, or null.
    jstring describe(jobject object) {
        jclass objectClass = findClass("java/lang/Object");
        if (objectClass == nullptr) {
            return nullptr;
        }
        return static_cast<jstring>(callObject(object, objectClass, "toString", "()Ljava/lang/String;"));
    }

    /// Prints the parts as one line through System.err, as `java` prints its own messages, so that they
    /// interleave correctly with the application's output and use the same encoding.
    void printError(std::initializer_list<Part> parts) {
        jclass builderClass = findClass("java/lang/StringBuilder");
        jclass systemClass = findClass("java/lang/System");
        jclass streamClass = findClass("java/io/PrintStream");
        if (builderClass == nullptr || systemClass == nullptr || streamClass == nullptr) {
            return fallbackPrint(parts);
        }
        jmethodID init = method(builderClass, "<init>", "()V");
        jmethodID append = method(builderClass, "append", "(Ljava/lang/String;)Ljava/lang/StringBuilder;");
        jfieldID errField = env->GetStaticFieldID(systemClass, "err", "Ljava/io/PrintStream;");
        if (init == nullptr || append == nullptr || errField == nullptr || pending()) {
            return fallbackPrint(parts);
        }
        jobject builder = env->NewObject(builderClass, init);
        if (builder == nullptr || pending()) {
            return fallbackPrint(parts);
        }
        for (const Part& part : parts) {
            jstring piece = part.string != nullptr ? part.string : ascii(part.text != nullptr ? part.text : "null");
            if (piece == nullptr) {
                return fallbackPrint(parts);
            }
            env->CallObjectMethod(builder, append, piece);
            if (pending()) {
                return fallbackPrint(parts);
            }
        }
        jobject err = env->GetStaticObjectField(systemClass, errField);
        jobject line = describe(builder);
        if (err == nullptr || line == nullptr) {
            return fallbackPrint(parts);
        }
        jmethodID println = method(streamClass, "println", "(Ljava/lang/String;)V");
        if (println != nullptr) {
            env->CallVoidMethod(err, println, line);
        }
        if (pending()) {
            fallbackPrint(parts);
        }
    }

private:
    void fallbackPrint(std::initializer_list<Part> parts) {
        env->ExceptionClear();
        std::string line;
        for (const Part& part : parts) {
            if (part.text != nullptr) {
                line += part.text;
            } else if (part.string != nullptr) {
                const char* chars = env->GetStringUTFChars(part.string, nullptr);
                if (chars != nullptr) {
                    line += chars;
                    env->ReleaseStringUTFChars(part.string, chars);
                }
            }
        }
        errorLine(line);
    }

    JNIEnv* env;
};

/// Hands the pending exception to the current thread's uncaught-exception handler, as the JVM does for an
/// exception that ends any other thread; a custom handler set by the application is honoured.
void dispatchUncaught(Java& java) {
    jthrowable exception = java->ExceptionOccurred();
    if (exception == nullptr) {
        return;
    }
    java->ExceptionClear();
    jclass threadClass = java.findClass("java/lang/Thread");
    jclass handlerClass = java.findClass("java/lang/Thread$UncaughtExceptionHandler");
    if (threadClass != nullptr && handlerClass != nullptr) {
        jobject thread = java.callStaticObject(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jobject handler = thread == nullptr ? nullptr
                                            : java.callObject(thread, threadClass, "getUncaughtExceptionHandler",
                                                              "()Ljava/lang/Thread$UncaughtExceptionHandler;");
        jmethodID uncaught = handler == nullptr ? nullptr
                                                : java.method(handlerClass, "uncaughtException",
                                                              "(Ljava/lang/Thread;Ljava/lang/Throwable;)V");
        if (uncaught != nullptr) {
            java->CallVoidMethod(handler, uncaught, thread, exception);
            // Like the JVM, an exception thrown by the handler itself is ignored.
            java->ExceptionClear();
            return;
        }
    }
    // Without a handler (a JVM in trouble), the JVM's own description is the best there is.
    java->ExceptionClear();
    java->Throw(exception);
    java->ExceptionDescribe();
    java->ExceptionClear();
}

class ApplicationRunner {
public:
    ApplicationRunner(JNIEnv* env, const ApplicationLaunch& launch) : java(env), launch(launch) {}

    LaunchOutcome run() {
        if (!init()) {
            return failWithPending();
        }
        openPackagesFromManifest();
        jclass mainClass = launch.mode == LaunchMode::Module ? loadModuleMainClass() : loadMainClass();
        if (mainClass == nullptr) {
            return failWithPending();
        }
        jobjectArray args = programArguments();
        if (args == nullptr) {
            return failWithPending();
        }
        return invokeMain(mainClass, args);
    }

private:
    // Reports an exception that is still pending as uncaught. Before the application's own code runs, any
    // failure is one of the launch.
    LaunchOutcome failWithPending(LaunchOutcome outcome = LaunchOutcome::LaunchFailed) {
        dispatchUncaught(java);
        return outcome;
    }

    bool init() {
        stringClass = java.findClass("java/lang/String");
        classClass = java.findClass("java/lang/Class");
        methodClass = java.findClass("java/lang/reflect/Method");
        if (stringClass == nullptr || classClass == nullptr || methodClass == nullptr) {
            return false;
        }
        jclass systemClass = java.findClass("java/lang/System");
        if (systemClass == nullptr) {
            return false;
        }
        jstring key = java.ascii("sun.jnu.encoding");
        if (key == nullptr) {
            return false;
        }
        encoding = static_cast<jstring>(
            java.callStaticObject(systemClass, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;", key));
        if (java.pending()) {
            return false;
        }
        decodeWithCharset = java.method(stringClass, "<init>", "([BLjava/lang/String;)V");
        decodeDefault = java.method(stringClass, "<init>", "([B)V");
        return decodeWithCharset != nullptr && decodeDefault != nullptr;
    }

    /// The bytes of a native string as `java` turns them into a String: through sun.jnu.encoding, so that
    /// characters outside the BMP and bytes that are not valid UTF-8 come out as they do there.
    jstring decode(const std::string& bytes) {
        jbyteArray array = java->NewByteArray(static_cast<jsize>(bytes.size()));
        if (array == nullptr || java.pending()) {
            return nullptr;
        }
        java->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                                 reinterpret_cast<const jbyte*>(bytes.data()));
        jobject result = nullptr;
        if (encoding != nullptr) {
            result = java->NewObject(stringClass, decodeWithCharset, array, encoding);
            if (java.pending()) {
                // An encoding this runtime does not know: the platform default is all that is left.
                java->ExceptionClear();
                result = nullptr;
            }
        }
        if (result == nullptr) {
            result = java->NewObject(stringClass, decodeDefault, array);
        }
        java->DeleteLocalRef(array);
        return java.pending() ? nullptr : static_cast<jstring>(result);
    }

    jobjectArray programArguments() {
        jobjectArray array = java->NewObjectArray(static_cast<jsize>(launch.appArgs.size()), stringClass, nullptr);
        if (array == nullptr || java.pending()) {
            return nullptr;
        }
        for (std::size_t i = 0; i < launch.appArgs.size(); ++i) {
            jstring arg = decode(launch.appArgs[i]);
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

    /// Add-Opens and Add-Exports of a -jar application: like `java -jar`, entries naming a module or package
    /// that the boot layer does not have are passed over in silence.
    void openPackagesFromManifest() {
        if (launch.addOpens.empty() && launch.addExports.empty()) {
            return;
        }
        jclass moduleClass = java.findClass("java/lang/Module");
        jmethodID addOpens = moduleClass == nullptr
                                 ? nullptr
                                 : java.method(moduleClass, "implAddOpensToAllUnnamed", "(Ljava/lang/String;)V");
        java->ExceptionClear();
        jmethodID addExports = moduleClass == nullptr
                                   ? nullptr
                                   : java.method(moduleClass, "implAddExportsToAllUnnamed", "(Ljava/lang/String;)V");
        java->ExceptionClear();
        for (const auto& entry : launch.addOpens) {
            addToAllUnnamed(moduleClass, addOpens, entry, "Add-Opens");
        }
        for (const auto& entry : launch.addExports) {
            addToAllUnnamed(moduleClass, addExports, entry, "Add-Exports");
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

    static std::string dotted(std::string name) {
        for (char& c : name) {
            if (c == '/') {
                c = '.';
            }
        }
        return name;
    }

    jclass loadMainClass() {
        jstring name = decode(dotted(launch.target));
        jclass loaderClass = java.findClass("java/lang/ClassLoader");
        if (name == nullptr || loaderClass == nullptr) {
            return nullptr;
        }
        jobject loader = java.callStaticObject(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
        if (loader == nullptr) {
            return nullptr;
        }
        jobject cls = java.callObject(loader, loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;", name);
        if (cls != nullptr) {
            mainClassName = name;
            return static_cast<jclass>(cls);
        }
        if (java.pendingIs("java/lang/ClassNotFoundException") || java.pendingIs("java/lang/NoClassDefFoundError")) {
            reportLoadFailure("Error: Could not find or load main class ", name, "Caused by: ");
        } else if (java.pendingIs("java/lang/LinkageError")) {
            reportLoadFailure("Error: LinkageError occurred while loading main class ", name, "\t");
        }
        return nullptr;
    }

    // Prints "<prefix><name>" and "<causePrefix><exception>", leaving no exception pending.
    void reportLoadFailure(const char* prefix, jstring name, const char* causePrefix) {
        jthrowable exception = java->ExceptionOccurred();
        java->ExceptionClear();
        jstring cause = java.describe(exception);
        java->ExceptionClear();
        java.printError({prefix, name});
        java.printError({causePrefix, cause != nullptr ? cause : java.ascii("?")});
    }

    jclass loadModuleMainClass() {
        const auto [moduleName, givenClass] = splitModuleTarget(launch.target);
        jobject module = bootModule(moduleName);
        jstring moduleText = decode(moduleName);
        if (module == nullptr || moduleText == nullptr) {
            if (!java.pending()) {
                java.printError({"Error: module ", moduleText, " not found in the boot layer"});
            }
            return nullptr;
        }
        jstring className = nullptr;
        if (givenClass.empty()) {
            jclass moduleClass = java.findClass("java/lang/Module");
            jclass descriptorClass = java.findClass("java/lang/module/ModuleDescriptor");
            jclass optionalClass = java.findClass("java/util/Optional");
            if (moduleClass == nullptr || descriptorClass == nullptr || optionalClass == nullptr) {
                return nullptr;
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
                return nullptr;
            }
            if (className == nullptr) {
                java.printError({"module ", moduleText,
                                 " does not have a ModuleMainClass attribute, use -m <module>/<main-class>"});
                return nullptr;
            }
            // `java` records the class it took from the descriptor, for tools that read the property.
            jclass systemClass = java.findClass("java/lang/System");
            jstring key = java.ascii("jdk.module.main.class");
            if (systemClass == nullptr || key == nullptr ||
                (java.callStaticObject(systemClass, "setProperty",
                                       "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", key, className),
                 java.pending())) {
                return nullptr;
            }
        } else {
            className = decode(givenClass);
            if (className == nullptr) {
                return nullptr;
            }
        }
        jobject cls = java.callStaticObject(
            classClass, "forName", "(Ljava/lang/Module;Ljava/lang/String;)Ljava/lang/Class;", module, className);
        if (java.pending()) {
            if (java.pendingIs("java/lang/LinkageError")) {
                reportLoadFailure("Error: LinkageError occurred while loading main class ", className, "\t");
            }
            return nullptr;
        }
        if (cls == nullptr) {
            java.printError({"Error: Could not find or load main class ", className, " in module ", moduleText});
            return nullptr;
        }
        mainClassName = className;
        return static_cast<jclass>(cls);
    }

    int runtimeFeature() {
        jclass runtimeClass = java.findClass("java/lang/Runtime");
        jclass versionClass = java.findClass("java/lang/Runtime$Version");
        jobject version = runtimeClass == nullptr
                              ? nullptr
                              : java.callStaticObject(runtimeClass, "version", "()Ljava/lang/Runtime$Version;");
        jint feature = 0;
        if (version == nullptr || versionClass == nullptr ||
            !java.callInt(version, versionClass, "feature", "()I", feature)) {
            java->ExceptionClear();
            return 0;
        }
        return feature;
    }

    // Method facts through reflection, which (unlike GetStaticMethodID) does not initialise the class: `java`
    // reports a missing or misdeclared main before any static initialiser runs.
    bool modifiers(jobject member, jclass memberClass, jint& out) {
        return java.callInt(member, memberClass, "getModifiers", "()I", out);
    }

    bool returnsVoid(jobject method, bool& out) {
        jclass voidClass = java.findClass("java/lang/Void");
        if (voidClass == nullptr) {
            return false;
        }
        jfieldID typeField = java->GetStaticFieldID(voidClass, "TYPE", "Ljava/lang/Class;");
        if (typeField == nullptr || java.pending()) {
            return false;
        }
        jobject voidType = java->GetStaticObjectField(voidClass, typeField);
        jobject returnType = java.callObject(method, methodClass, "getReturnType", "()Ljava/lang/Class;");
        if (returnType == nullptr) {
            return false;
        }
        out = java->IsSameObject(voidType, returnType) == JNI_TRUE;
        return true;
    }

    jobjectArray parameterTypes(bool withArgs) {
        jclass stringArrayClass = java.findClass("[Ljava/lang/String;");
        if (stringArrayClass == nullptr) {
            return nullptr;
        }
        jobjectArray types = java->NewObjectArray(withArgs ? 1 : 0, classClass, withArgs ? stringArrayClass : nullptr);
        return java.pending() ? nullptr : types;
    }

    // Looks up a method by reflection; null with no exception pending when there is no such method.
    jobject reflectMethod(jobject cls, const char* lookup, jstring name, jobjectArray types) {
        jobject method = java.callObject(
            cls, classClass, lookup, "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;", name, types);
        if (method == nullptr && java.pendingIs("java/lang/NoSuchMethodException")) {
            java->ExceptionClear();
        }
        return method;
    }

    void printMainNotFound() {
        java.printError(
            {"Error: Main method not found in class ", mainClassName, ", please define the main method as:"});
        java.printError({"   public static void main(String[] args)"});
        java.printError({"or a JavaFX application class must extend javafx.application.Application"});
    }

    // The rule of runtimes before instance main methods: public static void main(String[]), inherited or not.
    jobject findClassicMain(jclass mainClass) {
        jstring name = java.ascii("main");
        jobjectArray types = name == nullptr ? nullptr : parameterTypes(true);
        if (types == nullptr) {
            return nullptr;
        }
        jobject method = reflectMethod(mainClass, "getMethod", name, types);
        if (method == nullptr) {
            if (!java.pending()) {
                printMainNotFound();
            }
            return nullptr;
        }
        jint flags = 0;
        bool isVoid = false;
        if (!modifiers(method, methodClass, flags) || !returnsVoid(method, isVoid)) {
            return nullptr;
        }
        if ((flags & kModifierStatic) == 0) {
            java.printError(
                {"Error: Main method is not static in class ", mainClassName, ", please define the main method as:"});
            java.printError({"   public static void main(String[] args)"});
            return nullptr;
        }
        if (!isVoid) {
            java.printError(
                {"Error: Main method must return a value of type void in class ", mainClassName, ", please "});
            java.printError({"define the main method as:"});
            java.printError({"   public static void main(String[] args)"});
            return nullptr;
        }
        return method;
    }

    // The rule of runtimes with instance main methods: a non-private void main(String[]) of the class or a
    // superclass (or a public one from an interface), else the same for main(); static or not.
    jobject findFlexibleMain(jclass mainClass, bool& isStatic) {
        jstring name = java.ascii("main");
        if (name == nullptr) {
            return nullptr;
        }
        for (const bool withArgs : {true, false}) {
            jobjectArray types = parameterTypes(withArgs);
            if (types == nullptr) {
                return nullptr;
            }
            jobject candidate = nullptr;
            for (jobject cls = mainClass; cls != nullptr && candidate == nullptr;) {
                jobject method = reflectMethod(cls, "getDeclaredMethod", name, types);
                if (java.pending()) {
                    return nullptr;
                }
                if (method != nullptr && !acceptable(method, candidate)) {
                    return nullptr;
                }
                jobject super = java.callObject(cls, classClass, "getSuperclass", "()Ljava/lang/Class;");
                if (java.pending()) {
                    return nullptr;
                }
                cls = super;
            }
            if (candidate == nullptr) {
                jobject method = reflectMethod(mainClass, "getMethod", name, types);
                if (java.pending() || (method != nullptr && !acceptable(method, candidate))) {
                    return nullptr;
                }
            }
            if (candidate != nullptr) {
                jint flags = 0;
                if (!modifiers(candidate, methodClass, flags)) {
                    return nullptr;
                }
                isStatic = (flags & kModifierStatic) != 0;
                mainTakesArgs = withArgs;
                return candidate;
            }
        }
        printMainNotFound();
        return nullptr;
    }

    // Sets `candidate` to `method` when it is non-private and returns void; false on a Java exception.
    bool acceptable(jobject method, jobject& candidate) {
        jint flags = 0;
        bool isVoid = false;
        if (!modifiers(method, methodClass, flags) || !returnsVoid(method, isVoid)) {
            return false;
        }
        if ((flags & kModifierPrivate) == 0 && isVoid) {
            candidate = method;
        }
        return true;
    }

    // The no-argument constructor an instance main needs, or null (an error printed, or an exception pending).
    // Looking it up does not initialise the class.
    jobject instanceConstructor(jclass mainClass) {
        jint classFlags = 0;
        if (!java.callInt(mainClass, classClass, "getModifiers", "()I", classFlags)) {
            return nullptr;
        }
        if ((classFlags & kModifierAbstract) != 0) {
            java.printError({"Error: abstract class ", mainClassName, " can not be instantiated"});
            java.printError({"please use a concrete class"});
            return nullptr;
        }
        jobjectArray noTypes = java->NewObjectArray(0, classClass, nullptr);
        if (noTypes == nullptr || java.pending()) {
            return nullptr;
        }
        jobject constructor = java.callObject(mainClass, classClass, "getDeclaredConstructor",
                                              "([Ljava/lang/Class;)Ljava/lang/reflect/Constructor;", noTypes);
        jint flags = 0;
        if (constructor == nullptr) {
            if (!java.pendingIs("java/lang/NoSuchMethodException")) {
                return nullptr;
            }
            java->ExceptionClear();
        } else {
            jclass constructorClass = java.findClass("java/lang/reflect/Constructor");
            if (constructorClass == nullptr || !modifiers(constructor, constructorClass, flags)) {
                return nullptr;
            }
        }
        if (constructor == nullptr || (flags & kModifierPrivate) != 0) {
            java.printError({"Error: no non-private zero argument constructor found in class ", mainClassName});
            java.printError({"remove private from existing constructor or define as:"});
            java.printError({"   public ", mainClassName, "()"});
            return nullptr;
        }
        return constructor;
    }

    LaunchOutcome invokeMain(jclass mainClass, jobjectArray args) {
        const int feature = runtimeFeature();
        const bool flexible = feature >= 25 || (feature >= 21 && launch.enablePreview);
        bool isStatic = true;
        mainTakesArgs = true;
        jobject method = flexible ? findFlexibleMain(mainClass, isStatic) : findClassicMain(mainClass);
        if (method == nullptr) {
            return failWithPending();
        }
        jobject constructor = nullptr;
        if (!isStatic) {
            constructor = instanceConstructor(mainClass);
            if (constructor == nullptr) {
                return failWithPending();
            }
        }
        if (launch.dryRun) {
            debugLine("--dry-run: main method found, not called");
            return LaunchOutcome::Succeeded;
        }
        // From here on the class is initialised (FromReflectedMethod does it), as calling main does with `java`:
        // what fails now is the application's own code (a static initialiser, the constructor, main).
        const LaunchOutcome failed = LaunchOutcome::ApplicationFailed;
        jobject instance = nullptr;
        if (!isStatic) {
            jmethodID init = java->FromReflectedMethod(constructor);
            instance = init == nullptr || java.pending() ? nullptr : java->NewObject(mainClass, init);
            if (instance == nullptr || java.pending()) {
                return failWithPending(failed);
            }
        }
        jmethodID id = java->FromReflectedMethod(method);
        if (id == nullptr || java.pending()) {
            return failWithPending(failed);
        }
        if (isStatic) {
            if (mainTakesArgs) {
                java->CallStaticVoidMethod(mainClass, id, args);
            } else {
                java->CallStaticVoidMethod(mainClass, id);
            }
        } else if (mainTakesArgs) {
            java->CallVoidMethod(instance, id, args);
        } else {
            java->CallVoidMethod(instance, id);
        }
        if (java.pending()) {
            return failWithPending(failed);
        }
        return LaunchOutcome::Succeeded;
    }

    Java java;
    const ApplicationLaunch& launch;
    jclass stringClass = nullptr;
    jclass classClass = nullptr;
    jclass methodClass = nullptr;
    jstring encoding = nullptr;
    jmethodID decodeWithCharset = nullptr;
    jmethodID decodeDefault = nullptr;
    jstring mainClassName = nullptr;
    bool mainTakesArgs = true;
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
