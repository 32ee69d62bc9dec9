// Records the sensor link's pins (SCL, SDA, SENSOR_CTL) as a Value Change Dump
// waveform with the board's virtual time in nanoseconds, for waveform viewers
// and protocol decoders.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "vboard/core/board.h"
#include "vboard/core/listeners.h"

namespace vb {

class Gio;

class VcdRecorder {
 public:
  // Opens `path` (std::runtime_error if it cannot) and writes the header and
  // the present levels; changes follow until destruction, which closes the file.
  VcdRecorder(Board &board, Gio &gio, const std::string &path);
  ~VcdRecorder();
  // Writes the closing timestamp and closes the file; false when any write
  // or the close failed (a full disk). Recording ends here.
  bool finish();
  VcdRecorder(const VcdRecorder &) = delete;
  VcdRecorder &operator=(const VcdRecorder &) = delete;

 private:
  void on_lines(std::uint16_t levels, std::uint16_t changed);
  void write_levels(std::uint16_t levels, std::uint16_t which);

  Board &board_;
  Gio &gio_;
  std::ofstream out_;
  Subscription lines_;
  Nanos last_t_ = 0;
  bool finished_ = false;
};

}  // namespace vb
