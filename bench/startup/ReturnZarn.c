/* A runtime launcher library that starts no JVM: its entry returns 0 at once. Put in place of the
 * real libzarn.dylib it leaves nothing but the launcher's own work and the library load, which is
 * what the start-up comparison measures the launcher against. */
#include "ZarnLaunch.h"

int ZARN_Launch(int argc, char** argv, int jargc, const char** jargv, int appclassc, const char** appclassv,
                const char* fullversion, const char* dotversion, const char* pname, const char* lname, int javaargs,
                int cpwildcard, int javaw, int ergo) {
    (void)argc, (void)argv, (void)jargc, (void)jargv, (void)appclassc, (void)appclassv, (void)fullversion;
    (void)dotversion, (void)pname, (void)lname, (void)javaargs, (void)cpwildcard, (void)javaw, (void)ergo;
    return 0;
}

/* Ties this definition to the entry's type (C has no is_same; _Generic compares the types). */
_Static_assert(_Generic(&ZARN_Launch, ZarnLaunchFunction* : 1, default : 0), "ZARN_Launch has its declared type");
