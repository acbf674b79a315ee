/* Preloaded into a run of rewhen: the first allocation of exactly REWHEN_FAIL_ALLOCATION bytes
 * fails, as it would when the memory is exhausted at that very step; every other allocation is
 * the C library's own. */
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);

void* malloc(size_t size) {
    static int failed = 0;
    const char* wanted = getenv("REWHEN_FAIL_ALLOCATION");
    if (!failed && wanted != NULL && size == (size_t)strtoul(wanted, NULL, 10)) {
        failed = 1;
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}
