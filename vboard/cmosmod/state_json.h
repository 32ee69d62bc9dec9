// The module's state as JSON: every module-wide variable by its name, what a
// scenario's `peek "state"` shows and its `expect {"state.PATH": V}` checks.
#pragma once

#include <cstdint>
#include <string_view>

#include "driver/state.h"
#include "vboard/cmosmod/cmos_module.h"
#include "vboard/trace/trace.h"

namespace vb {

// The parameter block's fields by the names the state, a scenario's ioctl
// `arg` and the live bench's API give them, in the block's order.
struct DataField {
  const char *name;
  std::uint16_t cmos_data::*field;
};
inline constexpr DataField kDataFields[] = {
    {"resCode", &cmos_data::resCode},     {"brightLevel", &cmos_data::brightLevel},
    {"bitRate", &cmos_data::bitRate},     {"colorR", &cmos_data::colorR},
    {"colorG", &cmos_data::colorG},       {"colorB", &cmos_data::colorB},
    {"tabSelect", &cmos_data::tabSelect},
};
// The field of that name, or null.
inline const DataField *data_field(std::string_view name) {
  for (const DataField &f : kDataFields)
    if (name == f.name) return &f;
  return nullptr;
}

// The record, the kernel's jiffies and the DSP word as one object. Pointers
// are numbers (null stays null); sVideoInfo and cmos_data are objects with
// their field names, SYS 25 numbers, CMOS_TAB 10 rows of 5.
json dump_state(const CmosState &s, unsigned long jiffies, std::uint32_t dsp_word);

// The live host module: `cmos`, `jiffies` and the word at 0xac2080.
json dump_state();
// The module the board runs, whichever build it is.
json dump_state(CmosModule &module);

// Follows a dotted path ("sVideoInfo.width", "SYS.3", "CMOS_TAB.2.4") into a
// dump; nullptr when the path names nothing.
const json *state_at(const json &state, std::string_view path);

}  // namespace vb
