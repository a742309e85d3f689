// The stack size of the calling thread, for checking the thread the runtime library creates.
//
// Contract: returns the size in bytes the system reports for the calling thread's stack, or 0 when the system
// cannot tell. Implemented per platform in linux/ and macosx/.
#pragma once

#include <cstddef>

namespace zarntest {

std::size_t currentThreadStackSize();

}  // namespace zarntest
