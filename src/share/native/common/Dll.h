// An opened dynamic library, and a function fetched from one that keeps its library loaded.
//
// Contract of the platform part (unix/native/common/UnixDll.cpp):
// - A Dll opens its library at construction and holds exactly one loader reference until it is
//   destroyed; construction raises a CvError ("dlopen(<path>) failed. Error: <loader text>")
//   rather than produce an unopened object; a FIFO, a socket or a device, and a file that the
//   platform can tell is damaged (cut short), raise the same error before the loader sees them. A copy opens the
//   library again by its path, so a copy and its original may be destroyed in any order.
// - Libraries are opened with lazy binding and no other flag.
// - getFunction raises "dlsym(<path>, <name>) failed. Error: <loader text>" for a missing
//   symbol when asked to, and returns null otherwise.
// - Destruction never raises; the result of closing the library is not looked at.
#pragma once

#include <string>

#include "ErrorHandling.h"
#include "tstrings.h"

class Dll {
public:
    /// Opens the library whose path is `libPath.str()`.
    explicit Dll(const tstrings::any& libPath);
    /// Opens the same library again: the copy holds a reference of its own.
    Dll(const Dll& other);
    Dll& operator=(const Dll&) = delete;
    ~Dll();

    /// Address of the symbol `name`, or null when it is missing and `throwIfNotFound` is false.
    void* getFunction(const std::string& name, bool throwIfNotFound) const;

    /// Stores the address of the symbol `name.str()` in `out`; a missing symbol raises.
    template <class T>
    void getFunction(const tstrings::any& name, T& out) const {
        out = reinterpret_cast<T>(getFunction(name.str(), true));
    }

    /// The path exactly as the creator gave it.
    const std::string& getPath() const { return path; }

    /// Closes `handle` unless it is null.
    static void freeLibrary(void* handle);

private:
    std::string path;
    void* handle;
};

/// A function of type T fetched from a library, together with a reference to that library of its
/// own: the library stays loaded for exactly the lifetime of this object, whatever happens to
/// the Dll it was made from.
template <class T>
class DllFunction {
public:
    /// Raises the "dlsym(" error when the library has no symbol `funcName.str()`.
    DllFunction(const Dll& library, const tstrings::any& funcName)
        : library(library), function(), name(funcName.str()) {
        this->library.getFunction(tstrings::any(name), function);
    }
    DllFunction(const DllFunction&) = delete;
    DllFunction& operator=(const DllFunction&) = delete;

    operator T() const {
        if (!function) {
            throw makeException(tstrings::any() << name << "() function is not available in " << library.getPath(),
                                CV_SOURCE_POS("operator void *", 159));
        }
        return function;
    }

private:
    // Declared first so that it is released last, after the name.
    Dll library;
    T function;
    std::string name;
};
