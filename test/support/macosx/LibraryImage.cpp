#include "LibraryImage.h"

namespace testsupport {

std::uint64_t loadableEnd(const std::string& content) {
    // dyld refuses a cut image with an error of its own: the whole file counts.
    return content.size();
}

}  // namespace testsupport
