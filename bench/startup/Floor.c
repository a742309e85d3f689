/* The floor of any launcher: open the runtime's launcher library, fetch its entry and call it the way
 * the launcher does, with this program's own arguments, and nothing else.
 *
 *   zarn_floor <path of libzarn.dylib> [arguments for the entry...]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "ZarnLaunch.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: zarn_floor <libzarn.dylib> [arguments...]\n", stderr);
        return 2;
    }
    void* const library = dlopen(argv[1], RTLD_LAZY);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void* const entry = dlsym(library, "ZARN_Launch");
    if (entry == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    ZarnLaunchFunction* launch;
    memcpy(&launch, &entry, sizeof launch); /* ISO C has no cast from object to function pointer */
    /* argv[1] takes the place of the executable's path, as in the launcher's vector. */
    const int rc = launch(argc - 1, argv + 1, 0, NULL, 0, NULL, "", "", "java", "java", 0, 0, 0, 0);
    dlclose(library);
    return rc == 0 ? 0 : 1;
}
