// Sensor link: the I2C bus driven bit by bit on GIO port 2, and the sensor
// register image SYS with its commit.
#pragma once

#include <cstdint>

#include "sensor/registers.h"

// ---- I2C bus ------------------------------------------------------------------
// Bytes, counts and flags count by their low 8 bits.
inline constexpr unsigned long kI2CAckTimeout = 50;  // jiffies

int I2CByteWrite(unsigned int reg, const std::uint8_t *data, unsigned int count);
int I2CByteRead(unsigned int reg, std::uint8_t *buf, unsigned int count);
void I2CDirect(unsigned int drive);
void I2CStartEnd(unsigned int start);
void I2CSendByte(unsigned int byte);
void I2CBitWrite(unsigned int bit);
int I2CWaitAck(void);
std::uint8_t I2CRecvByte(void);
int I2CReadBit(void);
void I2CSetAck(void);
void I2CTimerSet(void);
extern "C" void I2CTimerOut(unsigned long data);

// ---- Sensor register image ----------------------------------------------------
extern const std::uint8_t UFLAG[2];

// Sends sensor registers 2..24 from SYS; 0 when every write was acknowledged.
int CCDTGInit(void);

// A commit unit: the stores into SYS and the commit that follows. Process
// context brackets the unit with these, so that an exposure step arriving from
// the timer in between puts itself off instead of interleaving.
void CMOSCommitBegin(void);
void CMOSCommitEnd(void);
bool CMOSCommitBusy(void);

// A commit unit held for the life of a scope: begun where it is declared and
// ended on every way out of the scope, an early return included.
class CommitUnit {
 public:
  CommitUnit() { CMOSCommitBegin(); }
  ~CommitUnit() { CMOSCommitEnd(); }
  CommitUnit(const CommitUnit &) = delete;
  CommitUnit &operator=(const CommitUnit &) = delete;
};
