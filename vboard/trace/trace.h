// Machine-readable trace of what happens on the board: one JSON object an
// event, each with the virtual time in microseconds and its kind.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

using json = nlohmann::ordered_json;

enum class Ev : std::uint8_t {
  load,
  unload,
  open,
  close,
  ioctl,
  call,
  reg,
  reg_read,
  i2c,
  printk,
  irq,
  frame,
  pool,
  timer,
  dsp,
  fault,
  state,
  regs,
  sensor,
  expect_failed,
  cpu_fault,
  drop,
  count_
};

std::string_view ev_name(Ev ev);
std::optional<Ev> ev_from_name(std::string_view name);
// The kinds a trace carries unless told otherwise: all but pool, timer and reg_read.
bool ev_on_by_default(Ev ev);

class Trace {
 public:
  using Sink = std::function<void(const json &)>;

  Trace();

  // Kinds that reach the sink: all of them, or those on by default.
  void enable_all();
  void enable_default();
  void set_enabled(Ev ev, bool on) { enabled_[static_cast<int>(ev)] = on; }
  bool on(Ev ev) const { return enabled_[static_cast<int>(ev)] && (sink_ || keep_); }

  void set_sink(Sink sink) { sink_ = std::move(sink); }
  // Keeps every emitted event in memory (tests read them back).
  void keep(bool on) { keep_ = on; }
  const std::vector<json> &kept() const { return kept_; }
  std::vector<json> kept(Ev ev) const;
  void clear() { kept_.clear(); }

  // Emits {"t_us":..., "ev":..., fields...}; `fields` must be an object.
  void emit(std::uint64_t t_ns, Ev ev, json fields);

 private:
  bool enabled_[static_cast<int>(Ev::count_)]{};
  Sink sink_;
  bool keep_ = false;
  std::vector<json> kept_;
};

}  // namespace vb
