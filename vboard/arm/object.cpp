#include "vboard/arm/object.h"

#include <elf.h>

#include <algorithm>

#include "vboard/arm/arm_module.h"
#include "vboard/kernel/kernel.h"
#include "vboard/loader/loader.h"

namespace vb::arm {

// insmod's work on the board: read the object, link it at the image's place
// with every import resolved to the board kernel's stubs and data, refuse
// what 2.4 insmod refuses with its message.
std::unique_ptr<CmosModule> load_object(Board &board, const std::string &path) {
  std::string error;
  const std::vector<std::uint8_t> bytes = loader::read_file(path, error);
  if (!error.empty()) throw std::runtime_error(path + ": " + error);
  const std::string version = std::string(Kernel::kVersionTag).substr(std::string("kernel_version=").size());
  loader::Linked linked = loader::link(bytes, kImageBase, kernel_symbol, version);
  if (!linked.image) {
    std::string why = "insmod " + path + ":";
    for (const std::string &r : linked.refusals) why += "\n  " + r;
    throw std::runtime_error(why);
  }
  LinkedModule m;
  m.base = linked.image->base;
  m.image = std::move(linked.image->bytes);
  m.code_end = m.base;
  for (const loader::Section &s : linked.image->sections)
    if (s.flags & SHF_EXECINSTR) m.code_end = std::max(m.code_end, s.address + s.size);
  for (const loader::Veneer &v : linked.image->veneers) m.code_end = std::max(m.code_end, v.address + 8);
  for (const auto &[name, at] : linked.image->symbols) m.symbols[name] = at;
  for (const std::string &info : linked.image->modinfo)
    if (info.rfind("kernel_version=", 0) == 0) m.version_tag = info;
  return make_arm_module(board, std::move(m));
}

}  // namespace vb::arm
