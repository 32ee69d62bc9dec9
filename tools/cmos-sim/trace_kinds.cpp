/*
 * Turns sets of event kinds into comma-separated names and back. A set is an array of flags
 * indexed by event number, so a listing comes out in that order whatever order was parsed.
 */
#include "tools/cmos-sim/trace_kinds.h"

#include <sstream>

namespace cmos_sim {

TraceKinds default_trace_kinds() {
  TraceKinds k;
  for (int i = 0; i < kEvKinds; ++i)
    k[static_cast<std::size_t>(i)] = vb::ev_on_by_default(static_cast<vb::Ev>(i));
  return k;
}

TraceKinds all_trace_kinds() {
  TraceKinds k;
  k.fill(true);
  return k;
}

std::string trace_kinds_list(const TraceKinds &kinds) {
  std::string s;
  for (int i = 0; i < kEvKinds; ++i) {
    if (!kinds[static_cast<std::size_t>(i)]) continue;
    if (!s.empty()) s += ',';
    s += vb::ev_name(static_cast<vb::Ev>(i));
  }
  return s;
}

std::string parse_trace_kinds(const std::string &text, TraceKinds &kinds) {
  if (text == "all") {
    kinds = all_trace_kinds();
    return {};
  }
  // Collected apart, so that a refused text leaves the caller's kinds unchanged.
  TraceKinds on{};
  std::stringstream ss(text);
  std::string name;
  while (std::getline(ss, name, ',')) {
    const auto ev = vb::ev_from_name(name);
    if (!ev) {
      std::string kinds_named = trace_kinds_list(all_trace_kinds());
      // Stepping by 2 passes the comma just written: in "load,unload" the one at 4 is replaced and
      // the search resumes at 6.
      for (std::size_t at = 0; (at = kinds_named.find(',', at)) != std::string::npos; at += 2)
        kinds_named.replace(at, 1, ", ");
      return "unknown event kind \"" + name.substr(0, 40) + "\" (accepted: all, or any of " + kinds_named +
             ")";
    }
    on[static_cast<std::size_t>(*ev)] = true;
  }
  // getline gives no empty name after a final comma, so "load," gets through the loop.
  if (text.empty() || text.ends_with(",")) return "expected kinds separated by commas, as load,ioctl,frame";
  kinds = on;
  return {};
}

}  // namespace cmos_sim
