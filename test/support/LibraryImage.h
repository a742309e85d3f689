// How much of a library file the system's dynamic loader maps, so that a test can cut a library
// inside that part and knows which failure to expect for it.
//
// Contract: loadableEnd(content) is the offset at which the last part of `content` that the
// loader maps ends; behind it only comes what the loader does not read (such as debug
// information). It is the whole size where that cannot be told: content too short for its own
// headers, or a system whose loader checks a file's size against its segments itself (macOS),
// where no cut file needs a check of the launcher's.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

std::uint64_t loadableEnd(const std::string& content);

}  // namespace testsupport
