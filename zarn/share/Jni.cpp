/*
 * Wraps JNI calls so that each one that can throw is followed by an exception check, and a failed
 * call returns null or false with the exception left pending. LocalFrame pushes one frame of local
 * references and pops it only if the push succeeded. Error lines go through System.err's println
 * on a StringBuilder-built string; any JNI failure along the way clears the exception and falls
 * back to the native error line. NativeText decodes platform bytes through the sun.jnu.encoding
 * property, falling back to the platform default. dispatchUncaught hands a pending exception to
 * the current thread's handler.
 */
#include "Jni.h"

#include "Debug.h"

namespace zarn {

// PushLocalFrame returns 0 on success; a failed push leaves an exception pending and must not be
// popped later, so `pushed` records the outcome.
LocalFrame::LocalFrame(JNIEnv* env, jint capacity) : env(env), pushed(env->PushLocalFrame(capacity) == 0) {}

LocalFrame::~LocalFrame() {
    if (pushed) {
        // Passing null keeps no result, so every local reference made since the push is freed.
        env->PopLocalFrame(nullptr);
    }
}

jmethodID Java::method(jclass cls, const char* name, const char* signature) {
    jmethodID id = env->GetMethodID(cls, name, signature);
    // A failed lookup throws (for instance NoSuchMethodError), so callers only need to test the id
    // for null.
    return pending() ? nullptr : id;
}

jmethodID Java::staticMethod(jclass cls, const char* name, const char* signature) {
    jmethodID id = env->GetStaticMethodID(cls, name, signature);
    return pending() ? nullptr : id;
}

bool Java::pendingIs(const char* className) {
    jthrowable exception = env->ExceptionOccurred();
    if (exception == nullptr) {
        return false;
    }
    // FindClass and IsInstanceOf may not run with an exception pending, so it is cleared here and
    // rethrown at the end.
    env->ExceptionClear();
    jclass cls = env->FindClass(className);
    const bool result = cls != nullptr && env->IsInstanceOf(exception, cls) == JNI_TRUE;
    // A class that cannot be found throws its own exception, which is dropped so that only the
    // original is pending afterwards.
    if (cls == nullptr) {
        env->ExceptionClear();
    }
    env->Throw(exception);
    return result;
}

jstring Java::ascii(const char* text) {
    jstring result = env->NewStringUTF(text);
    return pending() ? nullptr : result;
}

jstring Java::describe(jobject object) {
    // Resolving toString on Object still dispatches to any override of the object's class.
    jclass objectClass = findClass("java/lang/Object");
    if (objectClass == nullptr) {
        return nullptr;
    }
    return static_cast<jstring>(callObject(object, objectClass, "toString", "()Ljava/lang/String;"));
}

void Java::reportPending(const char* prefix, jstring name, const char* causePrefix) {
    jthrowable exception = env->ExceptionOccurred();
    // The exception is taken out before describe runs, and the second clear drops anything
    // toString itself threw.
    env->ExceptionClear();
    jstring cause = describe(exception);
    env->ExceptionClear();
    printError({prefix, name});
    printError({causePrefix, cause != nullptr ? cause : ascii("?")});
}

void Java::printError(std::initializer_list<MessagePart> parts) {
    // The same text, for a user who cannot see standard error; JNI may not be used with an exception pending.
    if (!pending()) {
        rememberErrorLine(composed(parts));
    }
    // A failed step at any point falls back to the native line, so the message is printed even
    // when the JVM cannot print it.
    jclass builderClass = findClass("java/lang/StringBuilder");
    jclass systemClass = findClass("java/lang/System");
    jclass streamClass = findClass("java/io/PrintStream");
    if (builderClass == nullptr || systemClass == nullptr || streamClass == nullptr) {
        return fallbackPrint(parts);
    }
    jmethodID init = method(builderClass, "<init>", "()V");
    jmethodID append = method(builderClass, "append", "(Ljava/lang/String;)Ljava/lang/StringBuilder;");
    jfieldID errField = env->GetStaticFieldID(systemClass, "err", "Ljava/io/PrintStream;");
    // GetStaticFieldID is not wrapped, so its exception is checked here.
    if (init == nullptr || append == nullptr || errField == nullptr || pending()) {
        return fallbackPrint(parts);
    }
    jobject builder = env->NewObject(builderClass, init);
    if (builder == nullptr || pending()) {
        return fallbackPrint(parts);
    }
    for (const MessagePart& part : parts) {
        // A part with neither text nor string prints "null", as StringBuilder.append does with a
        // null String.
        jstring piece = part.string != nullptr ? part.string : ascii(part.text != nullptr ? part.text : "null");
        if (piece == nullptr) {
            return fallbackPrint(parts);
        }
        env->CallObjectMethod(builder, append, piece);
        if (pending()) {
            return fallbackPrint(parts);
        }
    }
    jobject err = env->GetStaticObjectField(systemClass, errField);
    jobject line = describe(builder);
    if (err == nullptr || line == nullptr) {
        return fallbackPrint(parts);
    }
    jmethodID println = method(streamClass, "println", "(Ljava/lang/String;)V");
    if (println != nullptr) {
        env->CallVoidMethod(err, println, line);
    }
    // This also catches the exception left by a failed println lookup.
    if (pending()) {
        fallbackPrint(parts);
    }
}

std::string Java::composed(std::initializer_list<MessagePart> parts) {
    std::string line;
    for (const MessagePart& part : parts) {
        // Text wins over a string; a part with neither adds nothing here.
        if (part.text != nullptr) {
            line += part.text;
        } else if (part.string != nullptr) {
            const char* chars = env->GetStringUTFChars(part.string, nullptr);
            if (chars != nullptr) {
                line += chars;
                env->ReleaseStringUTFChars(part.string, chars);
            }
        }
    }
    return line;
}

void Java::fallbackPrint(std::initializer_list<MessagePart> parts) {
    // Cleared first because composed calls GetStringUTFChars.
    env->ExceptionClear();
    errorLine(composed(parts));
}

bool NativeText::init(Java& java) {
    string = java.findClass("java/lang/String");
    jclass systemClass = java.findClass("java/lang/System");
    if (string == nullptr || systemClass == nullptr) {
        return false;
    }
    jstring key = java.ascii("sun.jnu.encoding");
    if (key == nullptr) {
        return false;
    }
    // Null when the property is unset; decode then uses the default constructor alone.
    encoding = static_cast<jstring>(
        java.callStaticObject(systemClass, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;", key));
    if (java.pending()) {
        return false;
    }
    decodeWithCharset = java.method(string, "<init>", "([BLjava/lang/String;)V");
    decodeDefault = java.method(string, "<init>", "([B)V");
    return decodeWithCharset != nullptr && decodeDefault != nullptr;
}

jstring NativeText::decode(Java& java, const std::string& bytes) const {
    jbyteArray array = java->NewByteArray(static_cast<jsize>(bytes.size()));
    if (array == nullptr || java.pending()) {
        return nullptr;
    }
    java->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    jobject result = nullptr;
    if (encoding != nullptr) {
        // An unknown charset name makes this constructor throw.
        result = java->NewObject(string, decodeWithCharset, array, encoding);
        if (java.pending()) {
            // An encoding this runtime does not know: the platform default is all that is left.
            java->ExceptionClear();
            result = nullptr;
        }
    }
    if (result == nullptr) {
        result = java->NewObject(string, decodeDefault, array);
    }
    // Only the array is freed; the string stays in the caller's frame.
    java->DeleteLocalRef(array);
    return java.pending() ? nullptr : static_cast<jstring>(result);
}

void dispatchUncaught(Java& java) {
    jthrowable exception = java->ExceptionOccurred();
    if (exception == nullptr) {
        return;
    }
    java->ExceptionClear();
    jclass threadClass = java.findClass("java/lang/Thread");
    jclass handlerClass = java.findClass("java/lang/Thread$UncaughtExceptionHandler");
    if (threadClass != nullptr && handlerClass != nullptr) {
        // Each step is skipped once an earlier one gave null.
        jobject thread = java.callStaticObject(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jobject handler = thread == nullptr ? nullptr
                                            : java.callObject(thread, threadClass, "getUncaughtExceptionHandler",
                                                              "()Ljava/lang/Thread$UncaughtExceptionHandler;");
        jmethodID uncaught = handler == nullptr ? nullptr
                                                : java.method(handlerClass, "uncaughtException",
                                                              "(Ljava/lang/Thread;Ljava/lang/Throwable;)V");
        if (uncaught != nullptr) {
            java->CallVoidMethod(handler, uncaught, thread, exception);
            // Like the JVM, an exception thrown by the handler itself is ignored.
            java->ExceptionClear();
            return;
        }
    }
    // Without a handler (a JVM in trouble), the JVM's own description is the best there is.
    java->ExceptionClear();
    // Rethrown only so that ExceptionDescribe can print it, then cleared so none remains pending.
    java->Throw(exception);
    java->ExceptionDescribe();
    java->ExceptionClear();
}

}  // namespace zarn
