// The few calls of the test support whose form differs between the systems the tests build on.
//
// Contract:
// - processEnvironment() is the process's environment block, the array `environ` names in a
//   program: entries "NAME=VALUE", ended by a null pointer. It is valid in executables and in
//   loadable modules alike (a module on macOS cannot link `environ` itself).
// - addSpawnChdir() adds a change of the current directory to `actions`, made in the child before
//   it runs the program. The result is 0 or an error number; ENOSYS where the running system
//   cannot do it.
#pragma once

#include <spawn.h>

namespace testsupport {

char** processEnvironment();

int addSpawnChdir(posix_spawn_file_actions_t* actions, const char* dir);

}  // namespace testsupport
