/*
 * Turns plain C functions into one table that can be called with a list of 64-bit integers.
 * entry() deduces each signature from the function pointer, derives the parameter ranges from it,
 * and stores closures that cast the arguments back to those types. The closures index the list by
 * position, so callers must first match its length and values against params. The table is built
 * on first use and shared by listing and lookup.
 */
#include "tools/cmos-sim/calls.h"

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "capture/capture.h"
#include "driver/driver.h"
#include "frontend/frontend.h"

namespace cmos_sim {

namespace {

template <class R, class... A, std::size_t... I>
vb::json call_with(R (*fn)(A...), const std::vector<std::int64_t> &args, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    fn(static_cast<A>(args[I])...);
    return nullptr;
  } else {
    return fn(static_cast<A>(args[I])...);
  }
}

// One table entry, its parameter ranges taken from the function's own type so
// that a scenario can pass exactly what a C caller could.
template <class R, class... A>
ExportedFn entry(const char *name, R (*fn)(A...),
                 [[maybe_unused]] std::array<const char *, sizeof...(A)> names) {
  static_assert((std::is_integral_v<A> && ...), "exported functions take integers");
  ExportedFn e;
  e.name = name;
  // The comma fold runs left to right, so i gives each type the name at its own position.
  std::size_t i = 0;
  ((e.params.push_back(Param{names[i++], static_cast<std::int64_t>(std::numeric_limits<A>::min()),
                             static_cast<std::int64_t>(std::numeric_limits<A>::max())})),
   ...);
  e.invoke = [fn](const std::vector<std::int64_t> &args) {
    return call_with(fn, args, std::index_sequence_for<A...>{});
  };
  e.invoke_on = [fn, name](vb::CmosModule &module, const std::vector<std::int64_t> &args) -> vb::json {
    if (module.host()) return call_with(fn, args, std::index_sequence_for<A...>{});
    // Each argument is narrowed to its C type before it is widened to a word, which keeps the
    // sign: -1 as a short becomes 0xFFFFFFFF, while 255 as an unsigned char stays 0xFF.
    std::vector<std::uint32_t> words;
    [[maybe_unused]] std::size_t at = 0;
    ((words.push_back(static_cast<std::uint32_t>(static_cast<A>(args[at++])))), ...);
    const std::uint32_t r0 = module.call(name, words);
    if constexpr (std::is_void_v<R>)
      return nullptr;
    else
      return static_cast<R>(r0);
  };
  return e;
}

std::vector<ExportedFn> make_table() {
  return {
      entry("CMOSClearBuffer", &CMOSClearBuffer, {}),
      entry("SetVCLK", &SetVCLK, {}),
      entry("PreviewEnable", &PreviewEnable, {}),
      entry("PreviewDisable", &PreviewDisable, {}),
      entry("PrevSetDraft", &PrevSetDraft, {"draft"}),
      entry("OSDInit", &OSDInit, {}),
      entry("OSDSetMainVideo", &OSDSetMainVideo, {"address", "width"}),
      entry("OSDSetMainVideoPos", &OSDSetMainVideoPos, {"a", "b", "c", "d"}),
      entry("OSDEnable", &OSDEnable, {"on"}),
      entry("OSDSetZoom", &OSDSetZoom, {"first", "second"}),
      entry("OSDSetFrameMode", &OSDSetFrameMode, {"selector", "on"}),
      entry("CMOSInitBuffer", &CMOSInitBuffer, {}),
      entry("CMOSSetVideoData", &CMOSSetVideoData, {}),
      entry("CMOSTestBuffer", &CMOSTestBuffer, {}),
      entry("CMOSInitIRQ", &CMOSInitIRQ, {}),
      entry("VDSPSetISR", &VDSPSetISR, {"value"}),
      entry("VDSPGetISR", &VDSPGetISR, {}),
  };
}

}  // namespace

const std::vector<ExportedFn> &exported_functions() {
  // Built once and not changed afterwards, so the pointers find_exported() hands out stay valid
  // until the program exits.
  static const std::vector<ExportedFn> table = make_table();
  return table;
}

const ExportedFn *find_exported(std::string_view name) {
  for (const ExportedFn &f : exported_functions())
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace cmos_sim
