// The sensor register image SYS and its commit, and the commit unit that
// keeps a process-context commit and an exposure step apart.
#include "board/gio_services.h"
#include "driver/state.h"
#include "sensor/sensor.h"

// Written to register 0x11 before the first register of a commit (0) and
// after each of them (1).
const std::uint8_t UFLAG[2] = {0, 1};

int CCDTGInit(void) {
  GIOSetPortBitClear(GIO_PORT_SENSOR, SENSOR_CTL);
  if (I2CByteWrite(kSensorUpdateReg, &UFLAG[0], 1) != 0) return -1;
  for (int i = kSensorFirstSentReg; i <= kSensorLastSentReg; ++i) {
    if (I2CByteWrite(static_cast<unsigned int>(i), &cmos.SYS[i], 1) != 0) return -1;
    if (I2CByteWrite(kSensorUpdateReg, &UFLAG[1], 1) != 0) return -1;
  }
  return 0;
}

// One processor and no preemption of a timer step by process context: a
// single flag word suffices. Process context sets it around its stores into
// SYS and the commit; the exposure step, a timer callback, finds it set and
// puts itself off. A timer step that finds it clear may bracket its own unit
// the same way, since nothing else runs until its callback returns. Units
// nest (a level application holds one around the timing stores and the
// brightness unit inside it), so only the outermost end clears the flag. The
// fences keep the compiler from moving SYS stores out of the bracket (an
// interrupt on this processor may come between any two of them).
void CMOSCommitBegin(void) {
  if (cmos.commitDepth++ == 0) cmos.fCommitSTART = kOn;
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

void CMOSCommitEnd(void) {
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (--cmos.commitDepth == 0) cmos.fCommitSTART = kOff;
}

bool CMOSCommitBusy(void) { return cmos.fCommitSTART == kOn; }
