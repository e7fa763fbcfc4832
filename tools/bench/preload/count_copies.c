/* Counts the bytes a process copies with memcpy, memmove and their checked forms, and
 * writes the total to the file named by VXBENCH_COPIES at exit. Load with LD_PRELOAD;
 * build with -O2 -fno-builtin -fno-tree-loop-distribute-patterns so the fallback loops
 * stay loops. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void* (*copy_fn)(void*, const void*, size_t);

static copy_fn real_memcpy;
static copy_fn real_memmove;
static unsigned long long copied;

/* Used until the real functions are found (the loader's own start-up copies). */
static void* slow_move(void* d, const void* s, size_t n) {
    unsigned char* dst = d;
    const unsigned char* src = s;
    if (dst < src) {
        for (size_t i = 0; i < n; ++i) dst[i] = src[i];
    } else {
        for (size_t i = n; i > 0; --i) dst[i - 1] = src[i - 1];
    }
    return d;
}

__attribute__((constructor)) static void find_real(void) {
    real_memcpy = (copy_fn)dlsym(RTLD_NEXT, "memcpy");
    real_memmove = (copy_fn)dlsym(RTLD_NEXT, "memmove");
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("VXBENCH_COPIES");
    if (path == NULL) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    char line[32];
    int n = snprintf(line, sizeof line, "%llu\n", copied);
    if (n > 0) (void)!write(fd, line, (size_t)n);
    close(fd);
}

static void* count(copy_fn f, void* d, const void* s, size_t n) {
    __atomic_fetch_add(&copied, n, __ATOMIC_RELAXED);
    return f != NULL ? f(d, s, n) : slow_move(d, s, n);
}

void* memcpy(void* d, const void* s, size_t n) { return count(real_memcpy, d, s, n); }
void* memmove(void* d, const void* s, size_t n) { return count(real_memmove, d, s, n); }
void* mempcpy(void* d, const void* s, size_t n) { return (char*)count(real_memcpy, d, s, n) + n; }
void* __memcpy_chk(void* d, const void* s, size_t n, size_t cap) {
    if (n > cap) abort();
    return count(real_memcpy, d, s, n);
}
void* __memmove_chk(void* d, const void* s, size_t n, size_t cap) {
    if (n > cap) abort();
    return count(real_memmove, d, s, n);
}
