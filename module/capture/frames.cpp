// Frame buffers: the first buffer of a run, and the header of a finished frame.
#include "board/pool_services.h"
#include "capture/capture.h"
#include "driver/state.h"

extern "C" {

int CMOSInitBuffer(void) {
  sys_InitBuf();
  cmos.pCurFrame = static_cast<FrameHeader *>(sys_GetFreeFrame());
  if (!cmos.pCurFrame) return -ENOMEM;
  cmos.pImage = CMOSCapAddr(cmos.pCurFrame);

  FrameHeader *h = cmos.pCurFrame;
  h->width = cmos.sVideoInfo.width;
  h->timeStamp = 0;
  h->height = cmos.sVideoInfo.height;
  VDSPSetISR(0);
  return 0;
}
EXPORT_SYMBOL(CMOSInitBuffer);

// headerSize is written once, into the first buffer, by the settings update.
// Exported: called out of turn, with no current buffer, it has no header to
// stamp and does nothing.
void CMOSSetVideoData(void) {
  FrameHeader *h = cmos.pCurFrame;
  if (!h) return;
  const VideoInfo &v = cmos.sVideoInfo;
  h->width = v.width;
  h->height = v.height;
  h->frameRate = v.frameRate;
  h->bitRate = v.bitRate;
  CMOSTimerSetTime();
  h->imageSize = v.imageSize;
}
EXPORT_SYMBOL(CMOSSetVideoData);

}  // extern "C"
