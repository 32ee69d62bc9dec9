/* User-space interface of the "cmos" character device: ioctl command codes and
 * the 20-byte parameter block every command takes. Plain C, so that camera
 * programs on the target include it as it is. */
#ifndef CMOS_UAPI_CMOS_H
#define CMOS_UAPI_CMOS_H

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#define CMOS_MAJOR 70
#define CMOS_DEVICE_NAME "cmos"

/* Command codes are plain integers, without direction or size bits. */
enum cmos_command {
  CMOS_START = 1,
  CMOS_STOP = 2,
  CMOS_DSP_IRQ_ON = 3,
  CMOS_DSP_IRQ_OFF = 4,
  CMOS_RES_640x480 = 8,
  CMOS_RES_320x240 = 9,
  CMOS_RES_160x128 = 10,
  CMOS_SET_BRIGHTNESS = 11,
  CMOS_SET_COLOR_RGB = 16,
  CMOS_SET_COLOR_R = 17,
  CMOS_SET_COLOR_G = 18,
  CMOS_SET_COLOR_B = 19,
  CMOS_SET_BITRATE = 21,
  CMOS_AE_START = 22,
  CMOS_AE_STOP = 23,
  CMOS_SET_FLICKER = 24,
  CMOS_ADJEXP_STEP = 25,
  CMOS_ADJEXP_STOP = 26,
};

/* Values of tabSelect: the mains frequency of the exposure table. */
#define CMOS_TAB_60HZ 1
#define CMOS_TAB_50HZ 2

/* Parameter block, little-endian, copied in whole by every accepted command. */
struct cmos_data {
  uint16_t resCode;     /* CMOS_RES_* code */
  uint16_t brightLevel; /* 1..64 */
  uint16_t bitRate;     /* figure passed to every frame header */
  uint16_t reserved0;
  uint16_t colorR; /* 1..64 */
  uint16_t colorG; /* 1..64 */
  uint16_t colorB; /* 1..64 */
  uint16_t reserved1;
  uint16_t tabSelect; /* CMOS_TAB_60HZ or CMOS_TAB_50HZ */
  uint16_t reserved2;
};

#ifdef __cplusplus
#define CMOS_STATIC_ASSERT static_assert
#else
#define CMOS_STATIC_ASSERT _Static_assert
#endif
CMOS_STATIC_ASSERT(sizeof(struct cmos_data) == 20, "cmos_data is 20 bytes");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, resCode) == 0, "resCode at 0");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, brightLevel) == 2, "brightLevel at 2");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, bitRate) == 4, "bitRate at 4");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, colorR) == 8, "colorR at 8");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, colorG) == 10, "colorG at 10");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, colorB) == 12, "colorB at 12");
CMOS_STATIC_ASSERT(offsetof(struct cmos_data, tabSelect) == 16, "tabSelect at 16");
#undef CMOS_STATIC_ASSERT

#endif /* CMOS_UAPI_CMOS_H */
