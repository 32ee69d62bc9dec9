// Capture interrupts: the test handler of a start, the frame start (IRQ 4)
// and frame done (IRQ 5) handlers of a running capture, and the DSP hook.
// All run with interrupts off (SA_INTERRUPT) and take no lock.
#include "board/pool_services.h"
#include "capture/capture.h"
#include "driver/state.h"
#include "frontend/frontend.h"

namespace {
constexpr char kTestName[] = "cmostest";
constexpr char kCaptureName[] = "cmos";
constexpr char kDspName[] = "dsp";

int RequestLine(unsigned int irq, irq_handler_t handler, const char *name) {
  return request_irq(irq, handler, SA_INTERRUPT, name, nullptr);
}
}  // namespace

extern "C" {

int CMOSTestBuffer(void) {
  if (RequestLine(kIrqFrameStart, cmos_testinterrupt, kTestName) != 0) return -ENXIO;
  enable_irq(kIrqFrameStart);
  return 0;
}
EXPORT_SYMBOL(CMOSTestBuffer);

// Cycles buffers without delivering: the picture is discarded, the frame
// counted. With no current buffer (installed out of turn) none goes back.
void cmos_testinterrupt(int, void *, struct pt_regs *) {
  auto *frame = static_cast<FrameHeader *>(sys_GetFreeFrame());
  if (!frame) return;
  if (cmos.pCurFrame) sys_PutFreeFrame(cmos.pCurFrame);
  cmos.pCurFrame = frame;
  cmos.pImage = CMOSCapAddr(frame);
  PrevSetCapAddr(cmos.pImage);
  cmos.fTestCount = cmos.fTestCount + 1;
}

int CMOSInitIRQ(void) {
  if (RequestLine(kIrqFrameStart, cmos_interrupt1, kCaptureName) != 0) return -ENXIO;
  if (RequestLine(kIrqFrameDone, cmos_interrupt2, kCaptureName) != 0) {
    free_irq(kIrqFrameStart, nullptr);
    return -ENXIO;
  }
  if (RequestLine(kIrqDsp, dsp_interrupt, kDspName) != 0) {
    free_irq(kIrqFrameStart, nullptr);
    free_irq(kIrqFrameDone, nullptr);
    return -ENXIO;
  }
  enable_irq(kIrqFrameStart);
  enable_irq(kIrqFrameDone);
  enable_irq(kIrqDsp);
  return 0;
}
EXPORT_SYMBOL(CMOSInitIRQ);

// Frame start: arm the next buffer. Without a free one the preview engine
// keeps its address and the coming frame overwrites the current buffer.
// A buffer still armed (two frame starts with no frame done between) goes
// back to the pool first, so that none is lost.
void cmos_interrupt1(int, void *, struct pt_regs *) {
  if (cmos.pNextFrame) sys_PutFreeFrame(cmos.pNextFrame);
  cmos.pNextFrame = static_cast<FrameHeader *>(sys_GetFreeFrame());
  if (cmos.pNextFrame) PrevSetCapAddr(CMOSCapAddr(cmos.pNextFrame));
}

// Frame done: deliver the current buffer and make the armed one current; with
// nothing armed the frame is dropped and the buffer reused. With no current
// buffer (the handlers installed by another module, no start) there is no
// frame to deliver, and the armed buffer just becomes current.
void cmos_interrupt2(int, void *, struct pt_regs *) {
  FrameHeader *armed = cmos.pNextFrame;
  if (!armed) return;
  if (cmos.pCurFrame) {
    CMOSSetVideoData();
    sys_PutRawFrame(cmos.pCurFrame);
  }
  cmos.pNextFrame = nullptr;
  cmos.pImage = CMOSCapAddr(armed);
  cmos.pCurFrame = armed;
}

void dsp_interrupt(int, void *, struct pt_regs *) { VDSPSetISR(CMOSTimerGetTime()); }

}  // extern "C"
