// Video front end: encoder, clock controller, CCD/CMOS controller, preview
// engine, capture size, and the on-screen display.
#pragma once

#include <cstdint>

// ---- Video blocks -------------------------------------------------------------
// Flags and 8-bit values count by their low 8 bits.
void VENCInit(void);
void VENCBlank(unsigned int blank);
void CCDCInit(void);
void CCDCEnable(unsigned int first, unsigned int second);
void PrevSetCapAddr(std::uint32_t address);
void PrevInit(void);
void PrevEnableInputVideo(unsigned int on);
void PrevSetGlobalGain(std::uint16_t gain);
void PrevSetPreGain(unsigned int red, unsigned int green, unsigned int blue);

extern "C" {
void SetVCLK(void);
void PreviewEnable(void);
void PreviewDisable(void);
// Kept for other modules; it has no effect on this chip's preview path.
void PrevSetDraft(int draft);
}

// ---- Capture size -----------------------------------------------------------------
void CMOSResolutionSetup(std::uint16_t width, std::uint16_t height);
void PrevSetCapSize(std::uint16_t width, std::uint16_t height);
void PrevSetDSPattern(unsigned int horizontal, std::uint16_t inSize, std::uint16_t outSize);

// ---- On-screen display --------------------------------------------------------------
extern "C" {
void OSDInit(void);
void OSDSetMainVideo(std::uint32_t address, unsigned int width);
int OSDSetMainVideoPos(unsigned int a, unsigned int b, unsigned int c, unsigned int d);
void OSDEnable(unsigned int on);
int OSDSetZoom(unsigned int first, unsigned int second);
void OSDSetFrameMode(unsigned int selector, std::uint32_t on);
}
