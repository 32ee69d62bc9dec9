// The 32-bit word shared with the DSP side, 32 bytes past the end of frame
// memory; written and read whole.
#include "capture/capture.h"
#include "driver/state.h"

extern "C" {

// Constant-initialised: the loader places it, no constructor runs.
volatile std::uint32_t *dsp_private = reinterpret_cast<volatile std::uint32_t *>(kDspWordAddr);
EXPORT_SYMBOL(dsp_private);

void VDSPSetISR(std::uint32_t value) { *dsp_private = value; }
EXPORT_SYMBOL(VDSPSetISR);

std::uint32_t VDSPGetISR(void) { return *dsp_private; }
EXPORT_SYMBOL(VDSPGetISR);

}  // extern "C"
