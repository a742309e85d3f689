#include "MainMethod.h"

namespace zarn {

namespace {

constexpr jint kModifierPrivate = 0x0002;
constexpr jint kModifierStatic = 0x0008;
constexpr jint kModifierAbstract = 0x0400;

class MainMethodFinder {
public:
    MainMethodFinder(Java& java, jstring mainClassName, bool useRuntimeFinder)
        : java(java), mainClassName(mainClassName), useRuntimeFinder(useRuntimeFinder) {}

    MainMethod find(jclass mainClass, bool flexible) {
        classClass = java.findClass("java/lang/Class");
        methodClass = java.findClass("java/lang/reflect/Method");
        if (classClass == nullptr || methodClass == nullptr) {
            return MainMethod{};
        }
        bool isStatic = true;
        MainMethod main;
        main.method = !flexible          ? findClassicMain(mainClass)
                      : useRuntimeFinder ? findRuntimeMain(mainClass, isStatic)
                                         : findFlexibleMain(mainClass, isStatic);
        if (main.method != nullptr && !isStatic) {
            main.constructor = instanceConstructor(mainClass);
            if (main.constructor == nullptr) {
                main.method = nullptr;
            }
        }
        main.takesArgs = mainTakesArgs;
        return main;
    }

private:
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

    // The runtime's own lookup, which `java` calls on these runtimes: making the same call loads and links the
    // same classes, so -verbose:class and -verbose:jni log what they log with `java`. JNI does not check module
    // exports, so the class of a package java.base keeps to itself can be called. A runtime without it (one
    // that is not what its release says) falls back to the same rule done by hand.
    jobject findRuntimeMain(jclass mainClass, bool& isStatic) {
        jclass finder = java.findClass("jdk/internal/misc/MethodFinder");
        jmethodID find = finder == nullptr ? nullptr
                                           : java.staticMethod(finder, "findMainMethod",
                                                               "(Ljava/lang/Class;)Ljava/lang/reflect/Method;");
        if (find == nullptr) {
            if (!java.pendingIs("java/lang/NoClassDefFoundError") && !java.pendingIs("java/lang/NoSuchMethodError")) {
                return nullptr;
            }
            java->ExceptionClear();
            return findFlexibleMain(mainClass, isStatic);
        }
        jobject method = java->CallStaticObjectMethod(finder, find, mainClass);
        if (java.pending()) {
            return nullptr;
        }
        if (method == nullptr) {
            printMainNotFound();
            return nullptr;
        }
        jint flags = 0;
        jint count = 0;
        if (!modifiers(method, methodClass, flags) ||
            !java.callInt(method, methodClass, "getParameterCount", "()I", count)) {
            return nullptr;
        }
        isStatic = (flags & kModifierStatic) != 0;
        mainTakesArgs = count != 0;
        return method;
    }

    // The rule of runtimes with instance main methods, looked up in `java`'s order. The public main(String[])
    // first, which resolves the signatures of the public methods only: a class whose other methods name types
    // the runtime lacks still runs. Then a main(String[]) of any access, then main(); the first one found
    // must be non-private and return void, static or not.
    jobject findFlexibleMain(jclass mainClass, bool& isStatic) {
        jstring name = java.ascii("main");
        jobjectArray withArgs = name == nullptr ? nullptr : parameterTypes(true);
        jobjectArray withoutArgs = withArgs == nullptr ? nullptr : parameterTypes(false);
        if (withoutArgs == nullptr) {
            return nullptr;
        }
        jobject method = reflectMethod(mainClass, "getMethod", name, withArgs);
        if (method == nullptr && !java.pending()) {
            method = declaredMethod(mainClass, name, withArgs, true);
        }
        bool valid = false;
        if (java.pending() || (method != nullptr && !isValidMain(method, valid))) {
            return nullptr;
        }
        if (!valid) {
            mainTakesArgs = false;
            method = declaredMethod(mainClass, name, withoutArgs, true);
            if (java.pending() || (method != nullptr && !isValidMain(method, valid))) {
                return nullptr;
            }
        }
        if (!valid) {
            printMainNotFound();
            return nullptr;
        }
        jint flags = 0;
        if (!modifiers(method, methodClass, flags)) {
            return nullptr;
        }
        isStatic = (flags & kModifierStatic) != 0;
        return method;
    }

    // The method a class declares, else the nearest one of its superclasses, else one of its interfaces
    // (whose static methods do not count): null with no exception pending when there is none. Every class
    // searched has the signatures of all its methods resolved, as with `java`.
    jobject declaredMethod(jobject cls, jstring name, jobjectArray types, bool includeStatic) {
        jobject method = reflectMethod(cls, "getDeclaredMethod", name, types);
        if (java.pending()) {
            return nullptr;
        }
        if (method != nullptr) {
            jint flags = 0;
            if (!modifiers(method, methodClass, flags)) {
                return nullptr;
            }
            if (includeStatic || (flags & kModifierStatic) == 0) {
                return method;
            }
            java->DeleteLocalRef(method);
        }
        // Local references are released on the way: a deep hierarchy must not outgrow the launch's frame.
        jobject super = java.callObject(cls, classClass, "getSuperclass", "()Ljava/lang/Class;");
        if (super != nullptr) {
            method = declaredMethod(super, name, types, includeStatic);
            java->DeleteLocalRef(super);
        }
        if (method != nullptr || java.pending()) {
            return method;
        }
        auto interfaces =
            static_cast<jobjectArray>(java.callObject(cls, classClass, "getInterfaces", "()[Ljava/lang/Class;"));
        const jsize count = interfaces == nullptr ? 0 : java->GetArrayLength(interfaces);
        for (jsize i = 0; i < count && method == nullptr && !java.pending(); ++i) {
            jobject face = java->GetObjectArrayElement(interfaces, i);
            if (face != nullptr) {
                method = declaredMethod(face, name, types, false);
                java->DeleteLocalRef(face);
            }
        }
        if (interfaces != nullptr) {
            java->DeleteLocalRef(interfaces);
        }
        return java.pending() ? nullptr : method;
    }

    // Whether `method` may serve as main: non-private and void. False when a Java exception is pending.
    bool isValidMain(jobject method, bool& valid) {
        jint flags = 0;
        bool isVoid = false;
        if (!modifiers(method, methodClass, flags) || !returnsVoid(method, isVoid)) {
            return false;
        }
        valid = (flags & kModifierPrivate) == 0 && isVoid;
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

    Java& java;
    jstring mainClassName;
    const bool useRuntimeFinder;
    jclass classClass = nullptr;
    jclass methodClass = nullptr;
    bool mainTakesArgs = true;
};

}  // namespace

MainMethod findMainMethod(Java& java, const MainClass& mainClass, int runtimeFeature, bool enablePreview) {
    const bool flexible = runtimeFeature >= 25 || (runtimeFeature >= 21 && enablePreview);
    MainMethod main = MainMethodFinder(java, mainClass.name, runtimeFeature >= 25).find(mainClass.cls, flexible);
    // Looking main up resolves the types in the signatures of the methods searched; one that cannot be loaded
    // (a class of a module the runtime lacks) makes `java` refuse the main class rather than report the error
    // as uncaught.
    if (main.method == nullptr && java.pendingIs("java/lang/LinkageError")) {
        java.reportPending("Error: Unable to initialize main class ", mainClass.name, "Caused by: ");
    }
    return main;
}

bool callMain(Java& java, jclass mainClass, const MainMethod& main, jobjectArray args) {
    // FromReflectedMethod initialises the class, as calling main does with `java`.
    jobject instance = nullptr;
    if (main.constructor != nullptr) {
        jmethodID init = java->FromReflectedMethod(main.constructor);
        instance = init == nullptr || java.pending() ? nullptr : java->NewObject(mainClass, init);
        if (instance == nullptr || java.pending()) {
            return false;
        }
    }
    jmethodID id = java->FromReflectedMethod(main.method);
    if (id == nullptr || java.pending()) {
        return false;
    }
    if (instance == nullptr) {
        if (main.takesArgs) {
            java->CallStaticVoidMethod(mainClass, id, args);
        } else {
            java->CallStaticVoidMethod(mainClass, id);
        }
    } else if (main.takesArgs) {
        java->CallVoidMethod(instance, id, args);
    } else {
        java->CallVoidMethod(instance, id);
    }
    return !java.pending();
}

}  // namespace zarn
