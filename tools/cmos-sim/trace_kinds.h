// The kinds of event a trace carries: the scenario's `trace` board setting
// and capture's --trace-kinds choose among the same kinds, with the same
// default.
#pragma once

#include <array>
#include <string>

#include "vboard/trace/trace.h"

namespace cmos_sim {

inline constexpr int kEvKinds = static_cast<int>(vb::Ev::count_);
using TraceKinds = std::array<bool, kEvKinds>;

// The default trace: every kind but pool, timer and reg_read.
TraceKinds default_trace_kinds();
TraceKinds all_trace_kinds();

// "load,unload,...": the kinds that are on, in the trace's order.
std::string trace_kinds_list(const TraceKinds &kinds);

// Parses "load,ioctl,frame" (or "all"); empty, or why not.
std::string parse_trace_kinds(const std::string &text, TraceKinds &kinds);

}  // namespace cmos_sim
