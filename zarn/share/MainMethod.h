// The rules for the main method, which changed between releases: which method `java` of a runtime accepts,
// the messages it prints for one it refuses, and how it calls main.
#pragma once

#include <jni.h>

#include "Jni.h"
#include "MainClass.h"

namespace zarn {

/// A main method that may be called.
struct MainMethod {
    /// The java.lang.reflect.Method; null when there is none to call (`java`'s message has been printed, or
    /// an exception is pending).
    jobject method = nullptr;
    /// The no-argument constructor of an instance main's class; null for a static main.
    jobject constructor = nullptr;
    bool takesArgs = true;
};

/// Finds main as `java` of feature release `runtimeFeature` does, without initialising the class. Before 25
/// (before 21 with --enable-preview): public static void main(String[]), inherited or not. From then on, in
/// this order: the public main(String[]) (inherited or not), a main(String[]) of any access declared by the
/// class, a superclass or an interface, the same for main(); the first found must be non-private and return
/// void, static or not. An instance main needs a concrete class with a non-private no-argument constructor.
MainMethod findMainMethod(Java& java, const MainClass& mainClass, int runtimeFeature, bool enablePreview);

/// Initialises the class, makes the instance an instance main needs and calls main, with `args` when it
/// takes them. False when the application's code ended with an exception, which is left pending.
bool callMain(Java& java, jclass mainClass, const MainMethod& main, jobjectArray args);

}  // namespace zarn
