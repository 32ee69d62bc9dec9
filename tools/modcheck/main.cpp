// modcheck: would a 2.4 ARM kernel's insmod load this module object? Prints
// each refusal as insmod would report it, then links the object at a kernel
// address to show that every relocation applies. Exit status 0 when loadable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vboard/loader/loader.h"

int main(int argc, char **argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: modcheck MODULE.o\n");
    return 2;
  }
  const std::string path = argv[1];
  std::string error;
  const auto bytes = vb::loader::read_file(path, error);
  if (!error.empty()) {
    std::fprintf(stderr, "modcheck: %s\n", error.c_str());
    return 2;
  }
  const vb::loader::Refusals refusals = vb::loader::check(bytes, vb::loader::module_rules());
  for (const std::string &r : refusals) std::printf("insmod: %s: %s\n", path.c_str(), r.c_str());
  if (!refusals.empty()) {
    std::printf("modcheck: %s: %zu refusals\n", path.c_str(), refusals.size());
    return 1;
  }
  // Kernel symbols at distinct addresses in a kernel's range, the module below
  // them, as a 2.4 ARM kernel's module area lies.
  std::uint32_t next = 0xc0008000;
  const auto linked =
      vb::loader::link(bytes, 0xbf000000, [&](std::string_view name) -> std::optional<std::uint32_t> {
        if (!vb::loader::kernel_symbols().contains(std::string(name))) return std::nullopt;
        return next += 0x40;
      });
  for (const std::string &r : linked.refusals) std::printf("insmod: %s: %s\n", path.c_str(), r.c_str());
  if (!linked.image) return 1;
  const vb::loader::Image &img = *linked.image;
  std::printf("modcheck: %s: loadable; %zu bytes at 0x%08x, %zu kernel symbols, %zu exports, %zu veneers\n",
              path.c_str(), img.bytes.size(), img.base, img.imports.size(), img.exports.size(),
              img.veneers.size());
  return 0;
}
