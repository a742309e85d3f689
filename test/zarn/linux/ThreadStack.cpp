/*
 * Reports the calling thread's stack size from its pthread attributes, or 0 when they cannot be
 * read.
 */
#include "ThreadStack.h"

#include <pthread.h>

namespace zarntest {

std::size_t currentThreadStackSize() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return 0;
    }
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) != 0) {
        size = 0;
    }
    pthread_attr_destroy(&attributes);
    return size;
}

}  // namespace zarntest
