// Moves the UTC clock of the process that preloads it, and no other clock: the monotonic and boot
// clocks read true, as an NTP step leaves them. The offset, in whole seconds, is read from the file
// that FAKE_UTC_FILE names at every read of the clock, so that a test can step the clock of a
// running program. Debian's libfaketime for 32-bit x86 moves only the 32-bit reads, and a program
// built with a 64-bit time_t reads through __clock_gettime64 and its kin, so both are covered here.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

struct timespec64 {
  int64_t tv_sec;
  long tv_nsec;
#if __SIZEOF_LONG__ == 4
  int32_t padding;
#endif
};

struct timeval64 {
  int64_t tv_sec;
  int64_t tv_usec;
};

static int64_t offset(void) {
  const char* path = getenv("FAKE_UTC_FILE");
  if (!path) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t size = read(fd, text, sizeof text - 1);
  close(fd);
  if (size <= 0) return 0;
  int64_t value = 0;
  int sign = 1;
  for (ssize_t i = 0; i < size; ++i) {
    if (i == 0 && (text[i] == '-' || text[i] == '+')) {
      sign = text[i] == '-' ? -1 : 1;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
    } else {
      break;
    }
  }
  return sign * value;
}

static int is_utc(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_REALTIME_ALARM;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// The 64-bit reads, through which the program's own calls go where time_t is 32 bits.
#ifndef __LP64__
int __clock_gettime64(clockid_t clock, struct timespec64* now) {
  static int (*real)(clockid_t, struct timespec64*);
  if (!real) real = next("__clock_gettime64");
  const int result = real(clock, now);
  if (result == 0 && is_utc(clock)) now->tv_sec += offset();
  return result;
}

int __gettimeofday64(struct timeval64* now, void* zone) {
  static int (*real)(struct timeval64*, void*);
  if (!real) real = next("__gettimeofday64");
  const int result = real(now, zone);
  if (result == 0 && now) now->tv_sec += offset();
  return result;
}

int64_t __time64(int64_t* now) {
  static int64_t (*real)(int64_t*);
  if (!real) real = next("__time64");
  const int64_t result = real(NULL) + offset();
  if (now) *now = result;
  return result;
}
#endif

// The reads of the time_t of the platform, with which the libraries were built. Where that is 32
// bits, a time past 2038 fails as the C library fails it: EOVERFLOW, and nothing written.
static int fits(int64_t seconds) { return (int64_t)(time_t)seconds == seconds; }

int clock_gettime(clockid_t clock, struct timespec* now) {
  static int (*real)(clockid_t, struct timespec*);
  if (!real) real = next("clock_gettime");
  struct timespec read;
  const int result = real(clock, &read);
  if (result != 0) return result;
  const int64_t seconds = (int64_t)read.tv_sec + (is_utc(clock) ? offset() : 0);
  if (!fits(seconds)) return errno = EOVERFLOW, -1;
  *now = read;
  now->tv_sec = (time_t)seconds;
  return 0;
}

int gettimeofday(struct timeval* now, void* zone) {
  static int (*real)(struct timeval*, void*);
  if (!real) real = next("gettimeofday");
  struct timeval read;
  const int result = real(&read, zone);
  if (result != 0) return result;
  const int64_t seconds = (int64_t)read.tv_sec + offset();
  if (!fits(seconds)) return errno = EOVERFLOW, -1;
  *now = read;
  now->tv_sec = (time_t)seconds;
  return 0;
}

time_t time(time_t* now) {
  static time_t (*real)(time_t*);
  if (!real) real = next("time");
  const int64_t seconds = (int64_t)real(NULL) + offset();
  const time_t result = fits(seconds) ? (time_t)seconds : (errno = EOVERFLOW, (time_t)-1);
  if (now) *now = result;
  return result;
}
