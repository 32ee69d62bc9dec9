/* libcmos-preload.so: run an unchanged camera program against `cmos-sim
 * serve`. With LD_PRELOAD, the program's open of /dev/cmosN, and its ioctl
 * and close of the file it got, go over the Unix socket named by
 * CMOS_SIM_SOCKET to the bench, which plays them on the virtual board; the
 * answers come back as libc gives a system call's: -1 with errno for a
 * negative result. Every other file and call is the real libc's.
 *
 * Each open device file is one connection to the bench; the descriptor the
 * program holds is that connection's socket, so a program that ends without
 * closing has its file released, as the kernel does at a process's exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include "tools/preload/preload_proto.h"

#define MAX_FDS 4096

/* Nonzero for a descriptor that is one of our device connections. */
static volatile unsigned char device_fd[MAX_FDS];

static int (*real_close)(int);

static int is_device_path(const char *path) {
  static const char prefix[] = "/dev/cmos";
  const size_t n = sizeof prefix - 1;
  if (!path || strncmp(path, prefix, n) != 0) return 0;
  const char *p = path + n;
  if (*p == '\0' || strlen(p) > 3) return 0;
  for (; *p; ++p)
    if (*p < '0' || *p > '9') return 0;
  return 1;
}

static int is_device_fd(int fd) { return fd >= 0 && fd < MAX_FDS && device_fd[fd]; }

static int call_close(int fd) {
  if (!real_close) real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  return real_close(fd);
}

static int full_write(int fd, const void *buf, size_t n) {
  const char *p = buf;
  while (n > 0) {
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return -1;
    p += put;
    n -= (size_t)put;
  }
  return 0;
}

static int full_read(int fd, void *buf, size_t n) {
  char *p = buf;
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    p += got;
    n -= (size_t)got;
  }
  return 0;
}

/* One request and its reply; -EIO when the bench has gone. */
static int exchange(int sock, struct cmos_preload_request *req) {
  struct cmos_preload_reply rep;
  req->magic = CMOS_PRELOAD_MAGIC;
  if (full_write(sock, req, sizeof *req) != 0 || full_read(sock, &rep, sizeof rep) != 0) return -EIO;
  return rep.result;
}

static int as_libc(int result) {
  if (result >= 0) return result;
  errno = -result;
  return -1;
}

static int open_device(const char *path, int flags) {
  const char *where = getenv("CMOS_SIM_SOCKET");
  struct sockaddr_un addr;
  if (!where || !*where || strlen(where) >= sizeof addr.sun_path) {
    fprintf(stderr, "libcmos-preload: set CMOS_SIM_SOCKET to the socket of cmos-sim serve --socket\n");
    errno = ENOENT;
    return -1;
  }
  int sock = socket(AF_UNIX, SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0), 0);
  if (sock < 0) return -1;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, where, strlen(where) + 1);  // length checked above
  if (connect(sock, (struct sockaddr *)&addr, sizeof addr) != 0) {
    int e = errno;
    fprintf(stderr, "libcmos-preload: cannot reach cmos-sim serve at %s: %s\n", where, strerror(e));
    call_close(sock);
    errno = ENOENT;
    return -1;
  }
  if (sock >= MAX_FDS) {
    call_close(sock);
    errno = EMFILE;
    return -1;
  }
  struct cmos_preload_request req;
  memset(&req, 0, sizeof req);
  req.op = CMOS_PRELOAD_OPEN;
  strncpy(req.path, path, sizeof req.path - 1);
  int result = exchange(sock, &req);
  if (result < 0) {
    call_close(sock);
    return as_libc(result);
  }
  device_fd[sock] = 1;
  return sock;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*ioctl_fn)(int, unsigned long, ...);

/* The next definition of `name` (libc's), looked up once. */
#define REAL(name, type)   \
  static type real_##name; \
  if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

/* open, open64 and openat: a device path goes to the bench; any other to
 * libc's, with the mode that follows the flags only when they create a file. */
#define DEFINE_OPEN(name, type, params, args)                  \
  int name params {                                            \
    if (is_device_path(path)) return open_device(path, flags); \
    mode_t mode = 0;                                           \
    if (flags & (O_CREAT | __O_TMPFILE)) {                     \
      va_list ap;                                              \
      va_start(ap, flags);                                     \
      mode = va_arg(ap, mode_t);                               \
      va_end(ap);                                              \
    }                                                          \
    REAL(name, type);                                          \
    return real_##name args;                                   \
  }

DEFINE_OPEN(open, open_fn, (const char *path, int flags, ...), (path, flags, mode))
DEFINE_OPEN(open64, open_fn, (const char *path, int flags, ...), (path, flags, mode))
DEFINE_OPEN(openat, openat_fn, (int dirfd, const char *path, int flags, ...), (dirfd, path, flags, mode))

int __open_2(const char *path, int flags) {
  if (is_device_path(path)) return open_device(path, flags);
  REAL(__open_2, open2_fn);
  return real___open_2(path, flags);
}

int __open64_2(const char *path, int flags) {
  if (is_device_path(path)) return open_device(path, flags);
  REAL(__open64_2, open2_fn);
  return real___open64_2(path, flags);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (!is_device_fd(fd)) {
    REAL(ioctl, ioctl_fn);
    return real_ioctl(fd, request, arg);
  }
  struct cmos_preload_request req;
  memset(&req, 0, sizeof req);
  req.op = CMOS_PRELOAD_IOCTL;
  req.cmd = (uint32_t)request;
  /* The block is read as the kernel's copy would: an address this process
   * cannot read is passed on as unreadable rather than faulting here. */
  if (arg) {
    struct iovec local = {req.block, sizeof req.block};
    struct iovec remote = {arg, sizeof req.block};
    req.has_block = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)sizeof req.block;
  }
  return as_libc(exchange(fd, &req));
}

int close(int fd) {
  if (!is_device_fd(fd)) return call_close(fd);
  struct cmos_preload_request req;
  memset(&req, 0, sizeof req);
  req.op = CMOS_PRELOAD_CLOSE;
  int result = exchange(fd, &req);
  device_fd[fd] = 0;
  call_close(fd);
  return as_libc(result);
}
