/* camctl: a small camera program on the cmos device. It opens the device,
 * starts capture at a resolution and brightness, sets a brightness while
 * capture runs, waits, stops and closes, printing each call's result as
 * libc returned it (and errno on failure).
 *
 * Builds for the host and for the ARM board alike:
 *   cc -Imodule examples/camctl.c -o camctl
 *   arm-linux-gnueabi-gcc -Imodule examples/camctl.c -o camctl
 * On the host, run it against `cmos-sim serve --socket PATH` with
 *   LD_PRELOAD=libcmos-preload.so CMOS_SIM_SOCKET=PATH ./camctl */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "uapi/cmos.h"

static void usage(void) {
  fprintf(stderr,
          "usage: camctl [-d DEVICE] [-r 640x480|320x240|160x128] [-b START_LEVEL] [-B LEVEL] [-s SECONDS]\n"
          "  starts capture on DEVICE (default /dev/cmos0) at the resolution and start level,\n"
          "  sets brightness LEVEL while running, waits SECONDS (default 1), stops and closes\n");
}

static void report(const char *call, int result) {
  if (result < 0)
    printf("%s: %d (errno %d, %s)\n", call, result, errno, strerror(errno));
  else
    printf("%s: %d\n", call, result);
  fflush(stdout);
}

static int resolution_code(const char *res) {
  if (strcmp(res, "640x480") == 0) return CMOS_RES_640x480;
  if (strcmp(res, "320x240") == 0) return CMOS_RES_320x240;
  if (strcmp(res, "160x128") == 0) return CMOS_RES_160x128;
  return -1;
}

int main(int argc, char **argv) {
  const char *device = "/dev/cmos0";
  const char *res = "320x240";
  int start_level = 32;
  int level = 20;
  double seconds = 1.0;
  int opt;
  while ((opt = getopt(argc, argv, "d:r:b:B:s:h")) != -1) {
    switch (opt) {
      case 'd':
        device = optarg;
        break;
      case 'r':
        res = optarg;
        break;
      case 'b':
        start_level = atoi(optarg);
        break;
      case 'B':
        level = atoi(optarg);
        break;
      case 's':
        seconds = atof(optarg);
        break;
      default:
        usage();
        return opt == 'h' ? 0 : 2;
    }
  }
  const int code = resolution_code(res);
  if (code < 0) {
    usage();
    return 2;
  }

  char call[96];
  const int fd = open(device, O_RDWR);
  snprintf(call, sizeof call, "open %s", device);
  if (fd < 0) {
    report(call, fd);
    return 1;
  }
  printf("%s: fd %d\n", call, fd);

  struct cmos_data d;
  memset(&d, 0, sizeof d);
  d.resCode = (uint16_t)code;
  d.brightLevel = (uint16_t)start_level;
  d.bitRate = 512;
  d.colorR = d.colorG = d.colorB = 32;
  d.tabSelect = CMOS_TAB_60HZ;
  snprintf(call, sizeof call, "CMOS_START %s brightness %d", res, start_level);
  report(call, ioctl(fd, CMOS_START, &d));

  memset(&d, 0, sizeof d);
  d.brightLevel = (uint16_t)level;
  snprintf(call, sizeof call, "CMOS_SET_BRIGHTNESS %d", level);
  report(call, ioctl(fd, CMOS_SET_BRIGHTNESS, &d));

  struct timespec wait = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
  nanosleep(&wait, NULL);

  report("CMOS_STOP", ioctl(fd, CMOS_STOP, 0));
  report("close", close(fd));
  return 0;
}
