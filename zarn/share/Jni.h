// JNI calls that check for a Java exception, the launch's frame of local references, the platform's text
// as Java strings, and the report of an exception that nobody catches.
#pragma once

#include <jni.h>

#include <initializer_list>
#include <string>

namespace zarn {

/// Every local reference made during the launch lives in one frame, released when the launch ends.
class LocalFrame {
public:
    LocalFrame(JNIEnv* env, jint capacity);
    ~LocalFrame();
    LocalFrame(const LocalFrame&) = delete;
    LocalFrame& operator=(const LocalFrame&) = delete;

    /// False when the JVM could not make room; an exception is then pending.
    bool ok() const { return pushed; }

private:
    JNIEnv* env;
    bool pushed;
};

/// A piece of a message: plain ASCII text from here, or a Java string (null prints as "null").
struct MessagePart {
    MessagePart(const char* text) : text(text) {}
    MessagePart(jstring string) : string(string) {}
    const char* text = nullptr;
    jstring string = nullptr;
};

/// The JNI calls the launch needs, each checking for a Java exception right after the call. A failed call
/// leaves the exception pending and returns null / false; the caller decides what it means.
class Java {
public:
    explicit Java(JNIEnv* env) : env(env) {}

    JNIEnv* operator->() const { return env; }

    bool pending() const { return env->ExceptionCheck() == JNI_TRUE; }

    jclass findClass(const char* name) { return env->FindClass(name); }

    jmethodID method(jclass cls, const char* name, const char* signature);
    jmethodID staticMethod(jclass cls, const char* name, const char* signature);

    template <typename... Args>
    jobject callObject(jobject target, jclass cls, const char* name, const char* signature, Args... args) {
        jmethodID id = method(cls, name, signature);
        return id == nullptr ? nullptr : checked(env->CallObjectMethod(target, id, args...));
    }

    template <typename... Args>
    jobject callStaticObject(jclass cls, const char* name, const char* signature, Args... args) {
        jmethodID id = staticMethod(cls, name, signature);
        return id == nullptr ? nullptr : checked(env->CallStaticObjectMethod(cls, id, args...));
    }

    template <typename... Args>
    bool callInt(jobject target, jclass cls, const char* name, const char* signature, jint& out, Args... args) {
        jmethodID id = method(cls, name, signature);
        if (id != nullptr) {
            out = env->CallIntMethod(target, id, args...);
        }
        return id != nullptr && !pending();
    }

    template <typename... Args>
    bool callBoolean(jobject target, jclass cls, const char* name, const char* signature, bool& out, Args... args) {
        jmethodID id = method(cls, name, signature);
        if (id != nullptr) {
            out = env->CallBooleanMethod(target, id, args...) == JNI_TRUE;
        }
        return id != nullptr && !pending();
    }

    /// True when the pending exception is an instance of `className`; the exception stays pending.
    bool pendingIs(const char* className);

    jstring ascii(const char* text);

    /// The text of `object.toString()`, or null.
    jstring describe(jobject object);

    /// Reports the pending exception as `java` reports a main class it cannot use: "<prefix><name>", then
    /// "<causePrefix><the exception's toString()>". Leaves no exception pending.
    void reportPending(const char* prefix, jstring name, const char* causePrefix);

    /// Prints the parts as one line through System.err, as `java` prints its own messages, so that they
    /// interleave correctly with the application's output and use the same encoding.
    void printError(std::initializer_list<MessagePart> parts);

private:
    /// `result`, or null when the call that returned it left an exception pending.
    jobject checked(jobject result) const { return pending() ? nullptr : result; }

    /// The parts as one native line; no exception may be pending.
    std::string composed(std::initializer_list<MessagePart> parts);

    void fallbackPrint(std::initializer_list<MessagePart> parts);

    JNIEnv* env;
};

/// The platform's bytes as Java strings, decoded as `java` decodes its command line.
class NativeText {
public:
    /// Looks up what decoding needs; false with an exception pending when the JVM cannot say.
    bool init(Java& java);

    /// The bytes of a native string as `java` turns them into a String: through sun.jnu.encoding, so that
    /// characters outside the BMP and bytes that are not valid UTF-8 come out as they do there. Null with an
    /// exception pending on failure.
    jstring decode(Java& java, const std::string& bytes) const;

    /// java.lang.String, once `init` succeeded.
    jclass stringClass() const { return string; }

private:
    jclass string = nullptr;
    jstring encoding = nullptr;
    jmethodID decodeWithCharset = nullptr;
    jmethodID decodeDefault = nullptr;
};

/// Hands the pending exception to the current thread's uncaught-exception handler, as the JVM does for an
/// exception that ends any other thread; a custom handler set by the application is honoured.
void dispatchUncaught(Java& java);

}  // namespace zarn
