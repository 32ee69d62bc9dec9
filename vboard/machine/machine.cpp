/*
 * Wires the board's devices together and passes each settings change on to them. The constructor
 * attaches the devices, makes the module last, then runs the same configure that later changes
 * use. Loading and unloading go through the kernel, whereas place_module calls the module's image
 * directly.
 */
#include "vboard/machine/machine.h"

#include <stdexcept>

#include "uapi/cmos.h"
#include "vboard/cmosmod/cmos_module.h"
#include "vboard/machine/module_choice.h"

namespace vb {

Machine::Machine(const BoardSettings &settings)
    : gio(board),
      sensor_regs(board),
      sensor_bus(gio, sensor_regs),
      sensor_commits(board, sensor_regs),
      blocks(board),
      timer1(board),
      sensor(board, sensor_regs),
      scene(board),
      preview(board, blocks, sensor, scene),
      pool(board),
      dsp(board),
      module_(make_module(board, settings)) {
  // configure throws when either value differs from settings_, so both are set first; otherwise a
  // board asking for the arm module could not be made.
  settings_.module = settings.module;
  settings_.object = settings.object;
  preview.watch_module(module_.get());
  configure(settings);
}

Machine::~Machine() = default;

void Machine::configure(const BoardSettings &settings) {
  if (settings.module != settings_.module || settings.object != settings_.object)
    throw std::logic_error("the module is chosen when the board is made");
  // Old lines are released before new ones are held, so a line in both lists, as 5 in {5} then {5,
  // 7}, ends up held.
  for (unsigned int line : settings_.irq_busy) kernel().hold_line(line, false);
  for (unsigned int line : settings.irq_busy) kernel().hold_line(line, true);
  kernel().hold_major(CMOS_MAJOR, settings.chrdev_busy);
  settings_ = settings;
  gio.configure(settings);
  sensor_regs.configure(settings);
  blocks.configure(settings);
  timer1.configure(settings);
  sensor.configure(settings);
  scene.configure(settings);
  preview.configure(settings);
  pool.configure(settings);
  dsp.configure(settings);
}

json Machine::sensor_dump() const {
  json d = sensor_regs.dump();
  d["commits"] = sensor_commits.commits();
  return d;
}

int Machine::load() { return kernel().load(module_->image()); }
int Machine::unload() { return kernel().unload(); }
void Machine::place_module() { module_->image().place(); }

}  // namespace vb
