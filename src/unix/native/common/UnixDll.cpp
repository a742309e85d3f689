// POSIX part of Dll: the system's dynamic loader.
//
// Contract: libraries are opened with dlopen(path, RTLD_LAZY) and no other flag, once
// InputFile::refusal has found no FIFO, socket or device at the path (the loader would wait on
// one for ever) and the platform's checkLibraryFile has found nothing wrong with the file;
// symbols are fetched with dlsym on that handle, handles are given back with dlclose. Failure
// texts end with what dlerror() reports on the calling thread right after the failing call, or
// with nothing when it reports nothing; a file refused before the loader sees it ends, in the
// loader's own form, with "<path>: " and the reason.
#include <dlfcn.h>

#include "Dll.h"
#include "InputFile.h"
#include "LibraryFileCheck.h"

namespace {

// dlerror() returns null when the loader has nothing to say; streaming a null pointer is not an option.
std::string loaderError() {
    const char* const text = dlerror();
    return text ? text : "";
}

void* loadLibrary(const std::string& path) {
    // A FIFO or a damaged file must fail here like any other unloadable one, not hang or crash
    // inside the loader.
    const std::string refusal = InputFile::refusal(path);
    const std::string defect = refusal.empty() ? checkLibraryFile(path) : path + ": " + refusal;
    if (!defect.empty()) {
        throw makeException(tstrings::any() << "dlopen(" << path << ") failed. Error: " << defect,
                            CV_SOURCE_POS("loadLibrary", 39));
    }
    void* const handle = dlopen(path.c_str(), RTLD_LAZY);
    if (!handle) {
        throw makeException(tstrings::any() << "dlopen(" << path << ") failed. Error: " << loaderError(),
                            CV_SOURCE_POS("loadLibrary", 39));
    }
    return handle;
}

}  // namespace

Dll::Dll(const tstrings::any& libPath) : path(libPath.str()), handle(loadLibrary(path)) {}

Dll::Dll(const Dll& other) : path(other.path), handle(loadLibrary(path)) {}

Dll::~Dll() {
    void* const old = handle;
    handle = nullptr;
    freeLibrary(old);
}

void* Dll::getFunction(const std::string& name, bool throwIfNotFound) const {
    // A text left over from an earlier failure must not be reported as this call's reason.
    dlerror();
    void* const address = dlsym(handle, name.c_str());
    if (!address && throwIfNotFound) {
        throw makeException(tstrings::any() << "dlsym(" << path << ", " << name << ") failed. Error: " << loaderError(),
                            CV_SOURCE_POS("getFunction", 58));
    }
    return address;
}

void Dll::freeLibrary(void* handle) {
    if (handle) {
        dlclose(handle);
    }
}
