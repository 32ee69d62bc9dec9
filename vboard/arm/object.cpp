// TEMPORARY: reads an image pre-linked by ld (PATH.bin, PATH.syms) until the
// board's loader lands.
#include "vboard/arm/object.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "vboard/arm/arm_module.h"

namespace vb::arm {

std::unique_ptr<CmosModule> load_object(Board &board, const std::string &path) {
  LinkedModule l;
  std::ifstream bin(path + ".bin", std::ios::binary);
  if (!bin) throw std::runtime_error(path + ": cannot read");
  l.image.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
  std::ifstream syms(path + ".syms");
  std::string line;
  while (std::getline(syms, line)) {
    std::istringstream in(line);
    std::string addr, type, name;
    in >> addr >> type >> name;
    if (name.empty()) continue;
    l.symbols[name] = static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16));
  }
  l.version_tag = "kernel_version=2.4.19-uc1";
  return make_arm_module(board, std::move(l));
}

}  // namespace vb::arm
