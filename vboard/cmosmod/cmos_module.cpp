/*
 * Puts the driver code linked into the program behind the CmosModule interface. HostModule keeps
 * no module state of its own: it hands out the global record cmos and the driver's function
 * addresses, so all instances show the same module.
 */
#include "vboard/cmosmod/cmos_module.h"

#include <new>
#include <stdexcept>

#include "capture/capture.h"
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
    // Rebuilds the record at its old address, so pointers to it stay good while values from an
    // earlier load are wiped. The timers are named after that, by their addresses in the record.
    new (&cmos) CmosState{};
    kernel.name_timer(&cmos.i2c_timer, "i2c");
    kernel.name_timer(&cmos.autoexp_timer, "autoexp");
  };
  img.self = &__this_module;
  return img;
}

namespace {

class HostModule final : public CmosModule {
 public:
  explicit HostModule(Kernel &kernel) : kernel_(kernel), image_(cmos_module_image(kernel)) {}

  const ModuleImage &image() const override { return image_; }
  const CmosState &state() override { return cmos; }

  std::uintptr_t address_of(std::string_view symbol) const override {
    struct Named {
      std::string_view name;
      irq_handler_t fn;
    };
    // Only these four handlers can be looked up; any other symbol gives 0.
    for (const Named &n :
         {Named{"cmos_interrupt1", cmos_interrupt1}, Named{"cmos_interrupt2", cmos_interrupt2},
          Named{"dsp_interrupt", dsp_interrupt}, Named{"cmos_testinterrupt", cmos_testinterrupt}})
      if (n.name == symbol) return reinterpret_cast<std::uintptr_t>(n.fn);
    return 0;
  }
  std::uintptr_t handler_on(unsigned int irq) const override {
    // Needs no translation, as the kernel's line holds the host function's address itself.
    return reinterpret_cast<std::uintptr_t>(kernel_.line(irq).handler);
  }
  bool host() const override { return true; }
  std::uint32_t call(std::string_view, const std::vector<std::uint32_t> &) override {
    throw std::logic_error("the host module's functions are called directly");
  }

 private:
  Kernel &kernel_;
  ModuleImage image_;
};

}  // namespace

std::unique_ptr<CmosModule> make_host_module(Kernel &kernel) { return std::make_unique<HostModule>(kernel); }

}  // namespace vb
