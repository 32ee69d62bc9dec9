/*
 * Turns board events into JSON lines and filters them by kind. An event passes only if its kind is
 * enabled and a sink or keeping is on; it then goes to the sink first and to memory second.
 */
#include "vboard/trace/trace.h"

#include <array>

namespace vb {

namespace {
// Indexed by Ev's value, so the order must match the enum; a name left out at the end would read
// as empty.
constexpr std::array<std::string_view, static_cast<int>(Ev::count_)> kNames = {
    "load",  "unload", "open",   "close",         "ioctl",     "call",  "reg", "reg_read",
    "i2c",   "printk", "irq",    "frame",         "pool",      "timer", "dsp", "fault",
    "state", "regs",   "sensor", "expect_failed", "cpu_fault", "drop",
};
}  // namespace

std::string_view ev_name(Ev ev) { return kNames[static_cast<int>(ev)]; }

std::optional<Ev> ev_from_name(std::string_view name) {
  for (int i = 0; i < static_cast<int>(Ev::count_); ++i)
    if (kNames[i] == name) return static_cast<Ev>(i);
  return std::nullopt;
}

bool ev_on_by_default(Ev ev) { return ev != Ev::pool && ev != Ev::timer && ev != Ev::reg_read; }

Trace::Trace() { enable_default(); }

void Trace::enable_all() {
  for (bool &e : enabled_) e = true;
}

void Trace::enable_default() {
  for (int i = 0; i < static_cast<int>(Ev::count_); ++i) enabled_[i] = ev_on_by_default(static_cast<Ev>(i));
}

std::vector<json> Trace::kept(Ev ev) const {
  std::vector<json> out;
  std::string_view name = ev_name(ev);
  for (const json &e : kept_)
    if (e["ev"] == name) out.push_back(e);
  return out;
}

void Trace::emit(std::uint64_t t_ns, Ev ev, json fields) {
  if (!on(ev)) return;
  json line;
  line["t_us"] = t_ns / 1000;
  line["ev"] = ev_name(ev);
  // Fields are added last, so one named "t_us" or "ev" would replace the value set above.
  for (auto &[k, v] : fields.items()) line[k] = std::move(v);
  if (sink_) sink_(line);
  // Moved only after the sink has read the line.
  if (keep_) kept_.push_back(std::move(line));
}

}  // namespace vb
