/* Pins the wall clock at VXBENCH_TIME (seconds since 1970; default 1700000000) so that
 * the creation times writers stamp do not differ between two runs. Load with LD_PRELOAD. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static time_t pinned(void) {
    const char* s = getenv("VXBENCH_TIME");
    return s != NULL ? (time_t)strtoll(s, NULL, 10) : (time_t)1700000000;
}

time_t time(time_t* t) {
    const time_t now = pinned();
    if (t != NULL) *t = now;
    return now;
}

int gettimeofday(struct timeval* tv, void* tz) {
    (void)tz;
    if (tv != NULL) {
        tv->tv_sec = pinned();
        tv->tv_usec = 0;
    }
    return 0;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
        ts->tv_sec = pinned();
        ts->tv_nsec = 0;
        return 0;
    }
    static int (*real)(clockid_t, struct timespec*);
    if (real == NULL) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    return real != NULL ? real(id, ts) : -1;
}
