/*
 * Reports the calling thread's stack size through the macOS pthread call.
 */
#include "ThreadStack.h"

#include <pthread.h>

namespace zarntest {

std::size_t currentThreadStackSize() {
    return pthread_get_stacksize_np(pthread_self());
}

}  // namespace zarntest
