// The whole virtual board with its devices, wired together, and the cmos
// module ready to be loaded on it: the host build or the target object on
// the ARM core, as the settings choose (fixed for the machine's life).
#pragma once

#include <memory>

#include "vboard/cmosmod/cmos_module.h"
#include "vboard/core/board.h"
#include "vboard/gio/gio.h"
#include "vboard/kernel/kernel.h"
#include "vboard/machine/settings.h"
#include "vboard/pool/pool.h"
#include "vboard/scene/scene.h"
#include "vboard/sensor/commit_monitor.h"
#include "vboard/sensor/i2c_target.h"
#include "vboard/sensor/sensor_model.h"
#include "vboard/sensor/sensor_registers.h"
#include "vboard/soc/blocks.h"
#include "vboard/soc/dsp.h"
#include "vboard/soc/preview_engine.h"
#include "vboard/soc/timer1.h"

namespace vb {

class Machine {
 public:
  explicit Machine(const BoardSettings &settings = {});
  ~Machine();

  // Board settings from now on (a scenario's `set` step).
  void configure(const BoardSettings &settings);
  const BoardSettings &settings() const { return settings_; }

  // Loads and unloads the cmos module (process context).
  int load();
  int unload();
  // Places the module's data in memory afresh without running its load
  // routine: what unit tests of single operations start from.
  void place_module();

  Kernel &kernel() { return board.kernel(); }
  // The sensor's register file and counters, for peek "sensor".
  json sensor_dump() const;
  // The module the board runs, whichever build it is.
  CmosModule &module() { return *module_; }

  Board board;  // first: every device attaches to it
  Gio gio;
  SensorRegisters sensor_regs;  // the sensor's register file, its side of the bus
  I2CTargetDecoder sensor_bus;  // the bus pins, decoded for it
  SensorCommitMonitor sensor_commits;
  VideoBlocks blocks;
  Timer1 timer1;
  SensorModel sensor;
  Scene scene;
  PreviewEngine preview;
  FramePool pool;
  DspSide dsp;

 private:
  BoardSettings settings_;
  std::unique_ptr<CmosModule> module_;
};

}  // namespace vb
