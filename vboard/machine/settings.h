// Board settings a scenario or the capture tool chooses; every one optional.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vb {

struct SensorAckSetting {
  enum class Mode { always, never, bytes } mode = Mode::always;
  int bytes = 0;  // with Mode::bytes: acknowledge this many bytes, then stop
};

struct SceneSetting {
  std::string pattern = "bars";  // bars, gradient, checker, grey, or png
  std::string file;              // with png
  double light = 1.0;            // scales the scene
  bool moving = false;           // checkerboard moves
};

// Which build of the module the board runs: the host build linked into the
// board, or the target object on the emulated ARM core.
enum class ModuleChoice { host, arm };

struct BoardSettings {
  ModuleChoice module = ModuleChoice::host;
  std::string object;    // with arm: the object file; empty: the default (build/target/cmos.o)
  int pool_buffers = 3;  // 0..3
  std::optional<double> consume_ms = 0.0;  // delay before a delivered frame is freed; none: never
  SensorAckSetting sensor;
  bool frames = true;  // the sensor streams frames
  SceneSetting scene;
  double dsp_period_ms = 33;           // 0: the DSP raises no interrupt
  std::vector<unsigned int> irq_busy;  // lines another driver holds
  bool chrdev_busy = false;            // major 70 taken
  // 1: every line of a frame is drawn. N: one line in N is drawn and copied
  // to the N - 1 below it, a picture of about the same mean luma at a
  // fraction of the cost (the fuzzer's, which looks at no picture).
  int picture_line_step = 1;
};

}  // namespace vb
