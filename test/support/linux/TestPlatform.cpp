#include "TestPlatform.h"

// POSIX leaves the declaration to the program.
extern char** environ;

namespace testsupport {

char** processEnvironment() {
    return environ;
}

int addSpawnChdir(posix_spawn_file_actions_t* actions, const char* dir) {
    return posix_spawn_file_actions_addchdir_np(actions, dir);
}

}  // namespace testsupport
