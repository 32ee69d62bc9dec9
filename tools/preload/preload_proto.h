/* What libcmos-preload.so and `cmos-sim serve` say to each other over the
 * Unix socket. One connection carries one open file of the device: an open
 * request first, then ioctls, then a close (or the connection's end, which
 * releases the file as a process's exit does). Every request gets one reply.
 * Plain C, fixed sizes, the host's byte order (both ends are on one host). */
#ifndef CMOS_PRELOAD_PROTO_H
#define CMOS_PRELOAD_PROTO_H

#include <stdint.h>

#define CMOS_PRELOAD_MAGIC 0x636d6f73u /* "cmos" */
#define CMOS_PRELOAD_PATH_MAX 64
#define CMOS_PRELOAD_BLOCK 20 /* sizeof(struct cmos_data) */

enum cmos_preload_op { CMOS_PRELOAD_OPEN = 1, CMOS_PRELOAD_IOCTL = 2, CMOS_PRELOAD_CLOSE = 3 };

struct cmos_preload_request {
  uint32_t magic;
  uint32_t op;
  uint32_t cmd;       /* ioctl: the command code */
  uint32_t has_block; /* ioctl: 1 when `block` holds the argument's 20 bytes, 0 when unreadable */
  char path[CMOS_PRELOAD_PATH_MAX]; /* open: the path, NUL-terminated */
  unsigned char block[CMOS_PRELOAD_BLOCK];
};

struct cmos_preload_reply {
  int32_t result; /* as the board's call returned it: negative is an error number */
};

#endif /* CMOS_PRELOAD_PROTO_H */
