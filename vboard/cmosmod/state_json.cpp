/*
 * Builds a JSON picture of the module's record and finds single values in it by path. The shorter
 * dump_state forms gather the record, jiffies and the DSP word at the moment of the call and pass
 * them to the full one.
 */
#include "vboard/cmosmod/state_json.h"

#include <charconv>
#include <string>

#include "vboard/core/memory.h"

namespace vb {

namespace {

// Widened to 64 bits so that the number has the same type whatever the pointer size.
json pointer(const void *p) {
  if (!p) return nullptr;
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

json video_info(const VideoInfo &v) {
  return {{"width", v.width},         {"height", v.height},         {"frameRate", v.frameRate},
          {"bitRate", v.bitRate},     {"headerSize", v.headerSize}, {"brightLevel", v.brightLevel},
          {"imageSize", v.imageSize}, {"colorR", v.colorR},         {"colorG", v.colorG},
          {"colorB", v.colorB},       {"aeLevel", v.aeLevel}};
}

json parameter_block(const struct cmos_data &d) {
  json j = json::object();
  // Driven by the kDataFields table, so a field added there shows up here without further change.
  for (const DataField &f : kDataFields) j[f.name] = d.*(f.field);
  return j;
}

}  // namespace

json dump_state(const CmosState &s, unsigned long jiffies, std::uint32_t dsp_word) {
  json j;
  j["fSTART"] = s.fSTART;
  j["fAutoExpSTART"] = s.fAutoExpSTART;
  j["fAdjustExpSTART"] = s.fAdjustExpSTART;
  j["AdjExpLevel"] = s.AdjExpLevel;
  // Shown as signed, so a value with all 32 bits set reads -1.
  j["fTestCount"] = static_cast<std::int32_t>(s.fTestCount);
  j["fI2CTimeOut"] = static_cast<std::int32_t>(s.fI2CTimeOut);
  j["fCMOSRetry"] = s.fCMOSRetry;
  j["pCurFrame"] = pointer(s.pCurFrame);
  j["pNextFrame"] = pointer(s.pNextFrame);
  j["pImage"] = s.pImage;
  j["timer_wrap"] = s.timer_wrap;
  j["last_Tregister"] = s.last_Tregister;
  j["sVideoInfo"] = video_info(s.sVideoInfo);
  json sys = json::array();
  for (std::uint8_t b : s.SYS) sys.push_back(b);
  j["SYS"] = std::move(sys);
  json tab = json::array();
  for (const ExpRow &r : s.CMOS_TAB) tab.push_back({r.pixClk, r.frameLines, r.shutter, r.reg13, r.frameRate});
  j["CMOS_TAB"] = std::move(tab);
  j["cmos_data"] = parameter_block(s.cmos_data);
  j["dsp_word"] = dsp_word;
  j["jiffies"] = static_cast<std::uint64_t>(jiffies);
  return j;
}

json dump_state() { return dump_state(cmos, jiffies, *FixedMemory::instance().dsp_word()); }

json dump_state(CmosModule &module) {
  return dump_state(module.state(), jiffies, *FixedMemory::instance().dsp_word());
}

// The result points into the caller's state and is good only while that object lives unchanged.
const json *state_at(const json &state, std::string_view path) {
  const json *at = &state;
  // "CMOS_TAB.2.4" takes three rounds, with the keys "CMOS_TAB", "2" and "4". An empty path skips
  // the loop and gives the whole state.
  for (bool more = !path.empty(); more;) {
    std::size_t dot = path.find('.');
    more = dot != std::string_view::npos;
    std::string_view key = path.substr(0, dot);
    if (more) path.remove_prefix(dot + 1);
    // Catches a leading, doubled or trailing dot; "SYS." comes round once more with nothing left.
    if (key.empty()) return nullptr;
    if (at->is_object()) {
      auto it = at->find(std::string(key));
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), index);
      // The whole key must be digits and in range, so "3x", "-1" and an index equal to the size
      // all give null.
      if (ec != std::errc{} || end != key.data() + key.size() || index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

}  // namespace vb
