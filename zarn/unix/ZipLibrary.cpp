#include "ZipLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>

namespace zarn::platform {

namespace {

struct Loaded {
    ZipFunctions functions{};
    bool ok = false;
    std::string error;
};

// The library is looked up by its soname first, as the dynamic linker would have done, so a system
// upgrade that keeps the soname keeps working; the path the build found is the fallback for systems
// where the soname is not on the loader's search path (e.g. a package manager's own prefix).
void* openZip(std::string& error) {
    for (const char* name : {ZARN_LIBZIP_SONAME, ZARN_LIBZIP_PATH}) {
        if (name[0] == '\0') {
            continue;
        }
        if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            return handle;
        }
        const char* text = dlerror();
        if (error.empty()) {
            error = text != nullptr ? text : std::string("cannot open ") + name;
        }
    }
    return nullptr;
}

template <class F>
bool bind(void* handle, const char* name, F& out, std::string& error) {
    void* const address = dlsym(handle, name);
    if (address == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : std::string(name) + ": symbol not found";
        return false;
    }
    // ISO C++ has no cast from an object pointer to a function pointer; the loader hands out one kind only.
    static_assert(sizeof(out) == sizeof(address));
    std::memcpy(&out, &address, sizeof(out));
    return true;
}

Loaded load() {
    Loaded loaded;
    void* const handle = openZip(loaded.error);
    if (handle == nullptr) {
        return loaded;
    }
    ZipFunctions& f = loaded.functions;
    loaded.ok = bind(handle, "zip_open", f.open, loaded.error) &&
                bind(handle, "zip_discard", f.discard, loaded.error) &&
                bind(handle, "zip_stat_init", f.statInit, loaded.error) &&
                bind(handle, "zip_stat", f.stat, loaded.error) && bind(handle, "zip_fopen", f.fopen, loaded.error) &&
                bind(handle, "zip_fread", f.fread, loaded.error) && bind(handle, "zip_fclose", f.fclose, loaded.error);
    // A library without one of the functions is no libzip we can use; it stays loaded like any other.
    return loaded;
}

}  // namespace

const ZipFunctions* zipLibrary(std::string& error) {
    static const Loaded loaded = load();
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace zarn::platform
