// GIO pin services of the board support code. Port words are 16 bits, bit n
// is pin n of the port; directions are 1 for input, 0 for output.
#pragma once

extern "C" {
int GIOSetPortBitSet(int port, unsigned short mask);
int GIOSetPortBitClear(int port, unsigned short mask);
unsigned int GIOGetPortBitSet(int port);
unsigned short GIOGetDir(int port);
void GIOSetDir(int port, unsigned short dir);
unsigned short GIOGetFunctionSelect0(void);
void GIOSetFunctionSelect0(unsigned short value);
}

// Pins of port 2 that carry the sensor link.
enum : unsigned short {
  GIO_PORT_SENSOR = 2,
  I2C_SCL = 0x100,     // bit 8
  I2C_SDA = 0x200,     // bit 9
  SENSOR_CTL = 0x400,  // bit 10
};
