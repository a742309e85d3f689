#include "TestPlatform.h"

#include <cerrno>

// The system's own accessor of the environment block; declared here rather than taken from a
// system header that only some SDKs ship.
extern "C" char*** _NSGetEnviron(void);  // NOLINT(bugprone-reserved-identifier)

namespace testsupport {

char** processEnvironment() {
    return *_NSGetEnviron();
}

int addSpawnChdir(posix_spawn_file_actions_t* actions, const char* dir) {
    // The binaries may target releases older than the one that added this action; the tests
    // themselves only run where it exists.
    if (__builtin_available(macOS 10.15, *)) {
        return posix_spawn_file_actions_addchdir_np(actions, dir);
    }
    return ENOSYS;
}

}  // namespace testsupport
