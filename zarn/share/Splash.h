// The splash screen of `java -splash:<image>` and of a -jar manifest's SplashScreen-Image: shown before the JVM
// exists by the runtime's own splash screen library (module java.desktop), which then hands it over to
// java.awt.SplashScreen.
//
// What this unit relies on in that library, found by calling its exports and watching the result under an X
// server (the same on JDK 17 and 25):
// - It is lib/libsplashscreen.so (.dylib on macOS) of the runtime. On Linux it needs libjvm.so and, in some
//   builds, libjava.so, neither of which it finds on its own path: it opens only after the runtime's JVM
//   library has been opened with its symbols global, and before JNI_CreateJavaVM.
// - Order and thread: SplashInit, then one of the two loads, then SplashSetFileJarName, all on the thread that
//   goes on to create the JVM, once per process.
// - `void SplashInit(void)` prepares the library; it starts nothing and prints nothing. Without it the loads
//   fail.
// - `int SplashLoadFile(const char* path)` and `int SplashLoadMemory(void* data, int size)` decode a PNG, GIF
//   (animated too) or JPEG and show it centred on the default screen. They return 1 when the image is shown,
//   else 0: a missing, unreadable or corrupt image, or no display that can be opened. A failure leaves no thread
//   behind and prints nothing of the library's own (libpng may print one line about a damaged PNG, as under
//   `java`). A success starts one thread of the library's, which draws (and animates) the image until
//   java.awt.SplashScreen closes it: when the application calls close(), or when its first window appears. The
//   memory given to SplashLoadMemory is decoded at once; it can be freed as soon as the call returns.
// - `void SplashSetFileJarName(const char* file, const char* jar)` records the names that
//   java.awt.SplashScreen.getImageURL() reports: the image file as given (the Java side resolves it against the
//   working directory) and a null jar, or the entry's name and the jar's path. A load forgets names recorded
//   before it, so this comes after the load.
// - Nothing more is called, and nothing is closed here: the JVM loads the same library for java.awt.SplashScreen,
//   which finds the image there (getSplashScreen() is non-null with the image's size) and owns it from then on.
// - Not used: SplashClose (java.awt.SplashScreen closes), SplashSetScaleFactor and the two scaled-name functions
//   (a HiDPI variant of the image, "name@2x.png"), whose contracts could not be told apart by experiment here.
#pragma once

#include <string>

namespace zarn {

/// The image a launch asks for: a file (-splash:), or an entry of the -jar file (SplashScreen-Image).
struct SplashImage {
    std::string name;  ///< the file as given, or the entry's name inside `jar`
    std::string jar;   ///< the jar as given; empty for a file
};

/// Shows `image` through the splash screen library of the runtime at `runtimeHome`, as `java` does. Call on the
/// thread that creates the JVM, after the JVM library is open and before the JVM is created. Prints nothing
/// whatever happens (no display, a runtime without java.desktop, a missing or corrupt image: the launch goes on
/// as under `java`); the reason goes to a debug line. Only the first call of a process can show an image.
/// Returns true when the image is on screen.
bool showSplashScreen(const std::string& runtimeHome, const SplashImage& image);

}  // namespace zarn
