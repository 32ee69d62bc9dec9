// The sensor's I2C bus, driven bit by bit on GIO port 2. The module is the
// only master; every edge is one GIO call and every timing a busy-wait.
#include "board/gio_services.h"
#include "driver/state.h"
#include "kernel_api/kernel.h"
#include "sensor/sensor.h"

namespace {

constexpr unsigned short kDirScl = I2C_SCL;  // direction bits: 1 = input
constexpr unsigned short kDirSda = I2C_SDA;
constexpr unsigned int kSdaLevel = I2C_SDA;  // SDA in the port levels

// Three time-outs in all are let pass; from the fourth on the link has failed.
constexpr std::uint16_t kRetryLimit = 3;
constexpr std::uint16_t kRetryMax = 0xFFFF;

// Waits of the bus steps, in microseconds. Start and stop keep the
// standard-mode bus minimums rounded up to whole microseconds: a start's
// set-up (4.7) and hold (4.0), a stop's set-up (4.0), the bus free time after
// a stop (4.7) and the clock's low time (4.7), which opens and closes every
// byte. A data bit holds each clock phase for 1.
constexpr unsigned long kStartSetupUs = 5;
constexpr unsigned long kStartHoldUs = 4;
constexpr unsigned long kStopSetupUs = 4;
constexpr unsigned long kBusFreeUs = 5;
constexpr unsigned long kClockLowUs = 5;
constexpr unsigned long kBitPhaseUs = 1;

void SclHigh() { GIOSetPortBitSet(GIO_PORT_SENSOR, I2C_SCL); }
void SclLow() { GIOSetPortBitClear(GIO_PORT_SENSOR, I2C_SCL); }
void SdaHigh() { GIOSetPortBitSet(GIO_PORT_SENSOR, I2C_SDA); }
void SdaLow() { GIOSetPortBitClear(GIO_PORT_SENSOR, I2C_SDA); }

// Byte out with the master driving SDA, then SDA released for the sensor's
// acknowledge: the step every byte of a transaction shares.
int SendAndWait(unsigned int byte) {
  I2CDirect(1);
  I2CSendByte(byte);
  I2CDirect(0);
  return I2CWaitAck();
}

// Every address phase begins the bus afresh: stop, start, then the address
// byte and its acknowledge.
int AddressAndWait(unsigned int address) {
  I2CDirect(1);
  I2CStartEnd(0);
  I2CStartEnd(1);
  I2CSendByte(address);
  I2CDirect(0);
  return I2CWaitAck();
}

}  // namespace

void I2CDirect(unsigned int drive) {
  unsigned short dir = GIOGetDir(GIO_PORT_SENSOR);
  if (drive & 0xff) {
    dir &= static_cast<unsigned short>(~(kDirScl | kDirSda));
    GIOSetDir(GIO_PORT_SENSOR, dir);
    SdaHigh();
  } else {
    // The data line's output latch is left as it is.
    dir &= static_cast<unsigned short>(~kDirScl);
    dir |= kDirSda;
    GIOSetDir(GIO_PORT_SENSOR, dir);
  }
}

void I2CStartEnd(unsigned int start) {
  if (start & 0xff) {
    SclHigh();
    SdaHigh();
    udelay(kStartSetupUs);
    SdaLow();
    udelay(kStartHoldUs);
    SclLow();
    udelay(kClockLowUs);
  } else {
    // With SDA high here the lines show a start, then the stop.
    SclHigh();
    SdaLow();
    udelay(kStopSetupUs);
    SdaHigh();
    udelay(kBusFreeUs);
  }
}

void I2CBitWrite(unsigned int bit) {
  SclLow();
  if (bit & 0xff)
    SdaHigh();
  else
    SdaLow();
  udelay(kBitPhaseUs);
  SclHigh();
  udelay(kBitPhaseUs);
  // assert: SCL is high
}

void I2CSendByte(unsigned int byte) {
  byte &= 0xff;
  SclLow();
  udelay(kClockLowUs);
  for (unsigned int i = 0; i < 8; ++i) I2CBitWrite((byte & (0x80u >> i)) != 0);
  SclLow();
  udelay(kClockLowUs);
  // assert: SCL is low
}

void I2CTimerOut(unsigned long) { cmos.fI2CTimeOut = 0; }

void I2CTimerSet(void) {
  init_timer(&cmos.i2c_timer);
  cmos.i2c_timer.expires = jiffies + kI2CAckTimeout;
  cmos.i2c_timer.data = 0;
  cmos.i2c_timer.function = I2CTimerOut;
  add_timer(&cmos.i2c_timer);
}

// Entered with SDA released. Inside a timer callback i2c_timer cannot fire
// until the callback returns, so the wait is also bounded by jiffies against
// the timer's own expiry; in process context both ends come with the same tick.
int I2CWaitAck(void) {
  SclLow();
  SclHigh();
  cmos.fI2CTimeOut = -1;
  I2CTimerSet();
  const unsigned long deadline = cmos.i2c_timer.expires;
  for (;;) {
    const unsigned int levels = GIOGetPortBitSet(GIO_PORT_SENSOR) & 0xffff;
    if (cmos.fI2CTimeOut == 0 || static_cast<long>(jiffies - deadline) >= 0) {
      // Saturates: a wrap to 0 would let a failed link pass again.
      if (cmos.fCMOSRetry != kRetryMax) ++cmos.fCMOSRetry;
      break;
    }
    if ((levels & kSdaLevel) == 0) break;  // the sensor holds SDA low
  }
  del_timer(&cmos.i2c_timer);
  SclLow();
  if (cmos.fCMOSRetry > kRetryLimit) {
    printk("cmos: Init CMOS Sensor failure\n");
    return -1;
  }
  return 0;
}

int I2CReadBit(void) {
  SclLow();
  SclHigh();
  const unsigned int levels = GIOGetPortBitSet(GIO_PORT_SENSOR);
  SclLow();
  return (levels & kSdaLevel) ? 1 : 0;
}

void I2CSetAck(void) {
  SclLow();
  SdaLow();
  SclHigh();
  udelay(kBitPhaseUs);
  SclLow();
}

std::uint8_t I2CRecvByte(void) {
  unsigned int byte = 0;
  for (int i = 0; i < 8; ++i) byte = (byte << 1) | static_cast<unsigned int>(I2CReadBit());
  SclLow();
  return static_cast<std::uint8_t>(byte);
}

// A failed acknowledge ends the transaction at once, without a stop: the next
// transaction's leading stop and start bring the bus back.
int I2CByteWrite(unsigned int reg, const std::uint8_t *data, unsigned int count) {
  count &= 0xff;
  if (AddressAndWait(kSensorWriteAddr) != 0) return -1;
  if (SendAndWait(reg) != 0) return -1;
  for (unsigned int i = 0; i < count; ++i)
    if (SendAndWait(data[i]) != 0) return -1;
  I2CDirect(1);
  I2CStartEnd(0);
  return 0;
}

int I2CByteRead(unsigned int reg, std::uint8_t *buf, unsigned int count) {
  count &= 0xff;
  if (AddressAndWait(kSensorWriteAddr) != 0) return -1;
  if (SendAndWait(reg) != 0) return -1;
  // The read address phase is a new start after a stop.
  if (AddressAndWait(kSensorReadAddr) != 0) return -1;
  for (unsigned int i = 0; i < count; ++i) {
    I2CDirect(0);
    buf[i] = I2CRecvByte();
    I2CDirect(1);
    if (i + 1 == count)
      SdaHigh();  // not acknowledged: the stop's rising SCL clocks it
    else
      I2CSetAck();
  }
  I2CDirect(1);
  I2CStartEnd(0);
  return 0;
}
