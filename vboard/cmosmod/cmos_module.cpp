#include "vboard/cmosmod/cmos_module.h"

#include <new>

#include "driver/driver.h"
#include "driver/state.h"

namespace vb {

ModuleImage cmos_module_image(Kernel &kernel) {
  ModuleImage img;
  img.name = "cmos";
  img.version_tag = __module_kernel_version;
  img.init = init_module;
  img.cleanup = cleanup_module;
  img.place = [&kernel] {
    new (&cmos) CmosState{};
    kernel.name_timer(&cmos.i2c_timer, "i2c");
    kernel.name_timer(&cmos.autoexp_timer, "autoexp");
  };
  img.self = &__this_module;
  return img;
}

}  // namespace vb
