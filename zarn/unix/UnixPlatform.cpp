// What Linux and macOS share: the dynamic loader and POSIX threads.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform.h"

namespace zarn::platform {

namespace {

// Any address inside this library will do for dladdr; a function of this unit is the simplest.
void anchor() {}

// Lets a unique_ptr give back, with free, the buffer that realpath allocates when it is passed a
// null buffer.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// Handed to the new thread by address from runOnNewThread's stack frame; `result` is written by
// the thread and read by the caller only after pthread_join has returned.
struct ThreadCall {
    const std::function<int()>* body;
    int result;
};

// Has C linkage to match the start routine pthread_create takes; the body's return value travels
// back through `call->result`, not through the thread's exit value.
extern "C" void* threadStart(void* arg) {
    auto* call = static_cast<ThreadCall*>(arg);
    call->result = (*call->body)();
    return nullptr;
}

// Destroys the attributes only when pthread_attr_init succeeded, so a failed init is never
// followed by a destroy.
class ThreadAttributes {
public:
    ThreadAttributes() : ok(pthread_attr_init(&attr) == 0) {}
    ~ThreadAttributes() {
        if (ok) {
            pthread_attr_destroy(&attr);
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    bool valid() const { return ok; }
    pthread_attr_t* get() { return &attr; }

private:
    pthread_attr_t attr{};
    bool ok;
};

// Rounds up to whole pages and then raises the result to at least PTHREAD_STACK_MIN; with
// 4096-byte pages, 5000 becomes 8192 and 8192 stays 8192. When sysconf fails, 4096 is used as the
// page size.
std::size_t roundToPages(std::size_t size) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // Saturates: a size within a page of the largest value would wrap round to a tiny stack.
    const std::size_t whole = size / pageSize * pageSize;
    std::size_t rounded = whole == size || whole > SIZE_MAX - pageSize ? whole : whole + pageSize;
    if (rounded < static_cast<std::size_t>(PTHREAD_STACK_MIN)) {
        rounded = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    }
    return rounded;
}

}  // namespace

// Gives the file of the loaded object that contains this code, or an empty string when dladdr
// cannot tell.
std::string loadedLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

std::string realPath(const std::string& path) {
    const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

void* openLibrary(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        // dlerror can return null, so a fixed text stands in for the message.
        error = text != nullptr ? text : "unknown error";
    }
    return handle;
}

void* findSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

std::size_t defaultJavaThreadStackSize() {
#if defined(__aarch64__)
    return std::size_t{2} * 1024 * 1024;
#else
    return std::size_t{1} * 1024 * 1024;
#endif
}

// Looks `main` up in the global symbol scope; the result is null when no such symbol is visible.
MainFunction executableMain() {
    return reinterpret_cast<MainFunction>(dlsym(RTLD_DEFAULT, "main"));
}

bool runOnNewThread(std::size_t stackSize, const std::function<int()>& body, const std::function<void()>& meanwhile,
                    int& result, std::string& error) {
    ThreadAttributes attributes;
    if (!attributes.valid()) {
        error = "pthread_attr_init failed";
        return false;
    }
    int rc = pthread_attr_setstacksize(attributes.get(), roundToPages(stackSize));
    if (rc != 0) {
        error = std::string("pthread_attr_setstacksize failed: ") + std::strerror(rc);
        return false;
    }
    ThreadCall call{&body, 1};
    pthread_t thread{};
    rc = pthread_create(&thread, attributes.get(), threadStart, &call);
    if (rc != 0) {
        error = std::string("pthread_create failed: ") + std::strerror(rc);
        return false;
    }
    // `meanwhile` runs on the calling thread while `body` runs on the new one; pthread_join then
    // waits for the body to finish before its result is read.
    meanwhile();
    rc = pthread_join(thread, nullptr);
    if (rc != 0) {
        error = std::string("pthread_join failed: ") + std::strerror(rc);
        return false;
    }
    result = call.result;
    return true;
}

}  // namespace zarn::platform
