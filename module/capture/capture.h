// Frame capture: frame buffers and headers, the capture interrupts, the
// millisecond timestamp clock and the word shared with the DSP.
#pragma once

#include <cstdint>

#include "capture/frame_header.h"
#include "kernel_api/kernel.h"

// ---- Timestamp clock ------------------------------------------------------------------
void CMOSTimerInit(void);
void CMOSTimerSet(std::uint16_t mode, std::uint16_t prescale, std::uint16_t period);
std::uint16_t CMOSTimerGetCnt(void);
std::uint32_t CMOSTimerGetTime(void);
void CMOSTimerSetTime(void);

extern "C" {
// ---- DSP word ---------------------------------------------------------------------
extern volatile std::uint32_t *dsp_private;
void VDSPSetISR(std::uint32_t value);
std::uint32_t VDSPGetISR(void);

// ---- Frame buffers ------------------------------------------------------------------
int CMOSInitBuffer(void);
void CMOSSetVideoData(void);

// ---- Capture interrupts -------------------------------------------------------------
int CMOSTestBuffer(void);
int CMOSInitIRQ(void);
void cmos_testinterrupt(int irq, void *dev_id, struct pt_regs *regs);
void cmos_interrupt1(int irq, void *dev_id, struct pt_regs *regs);
void cmos_interrupt2(int irq, void *dev_id, struct pt_regs *regs);
void dsp_interrupt(int irq, void *dev_id, struct pt_regs *regs);
}

inline constexpr unsigned int kIrqFrameStart = 4;
inline constexpr unsigned int kIrqFrameDone = 5;
inline constexpr unsigned int kIrqDsp = 11;
