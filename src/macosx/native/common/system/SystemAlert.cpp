#include "SystemAlert.h"

#include <syslog.h>

#include <cstdint>
#include <cstdlib>

// The few CoreFoundation types and calls used here, declared from Apple's public documentation of
// their signatures.
extern "C" {
using CFTypeRef = const void*;
using CFAllocatorRef = const struct __CFAllocator*;
using CFStringRef = const struct __CFString*;
using CFURLRef = const struct __CFURL*;
using CFIndex = long;
using CFOptionFlags = unsigned long;
using CFTimeInterval = double;
using CFStringEncoding = std::uint32_t;
using Boolean = unsigned char;

CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const std::uint8_t* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
void CFRelease(CFTypeRef cf);
// From the C library's stdlib.h on macOS.
const char* getprogname(void);

std::int32_t CFUserNotificationDisplayNotice(CFTimeInterval timeout, CFOptionFlags flags, CFURLRef iconURL,
                                             CFURLRef soundURL, CFURLRef localizationURL, CFStringRef alertHeader,
                                             CFStringRef alertMessage, CFStringRef defaultButtonTitle);
}

namespace {

constexpr CFStringEncoding kUtf8 = 0x08000100;
constexpr CFStringEncoding kMacRoman = 0;
constexpr CFOptionFlags kStopAlertLevel = 0;

// Owns one CoreFoundation string.
class CfString {
public:
    explicit CfString(const std::string& text) : ref(create(text, kUtf8)) {
        if (ref == nullptr) {
            // A path in the message may hold bytes that are no UTF-8; every byte is a Mac Roman character.
            ref = create(text, kMacRoman);
        }
    }
    ~CfString() {
        if (ref != nullptr) {
            CFRelease(ref);
        }
    }
    CfString(const CfString&) = delete;
    CfString& operator=(const CfString&) = delete;

    CFStringRef get() const { return ref; }

private:
    static CFStringRef create(const std::string& text, CFStringEncoding encoding) {
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                       static_cast<CFIndex>(text.size()), encoding, 0);
    }

    CFStringRef ref;
};

}  // namespace

void showSystemAlert(const std::string& message) {
    syslog(LOG_ERR, "%s", message.c_str());
    try {
        const char* const name = getprogname();
        const CfString header(name != nullptr ? name : "");
        const CfString body(message);
        if (body.get() != nullptr) {
            // No time-out: the notice stays until the user dismisses it.
            CFUserNotificationDisplayNotice(0, kStopAlertLevel, nullptr, nullptr, nullptr, header.get(), body.get(),
                                            nullptr);
        }
    } catch (...) {
        // No memory for the texts: the log line has been written.
    }
}
