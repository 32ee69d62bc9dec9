/*
 * Computes the level of each line from direction, latch and device pulls, and tells listeners what
 * changed. The setters and pull_low() change one input and then call update(), which compares the
 * newly resolved word with levels_, so a write that moves no line notifies nobody.
 */
#include "vboard/gio/gio.h"

#include <string>

namespace vb {

// resolve() runs in the initializer list, so dir_, latch_ and pulled_ must stay declared before
// levels_.
Gio::Gio(Board &board) : board_(board), levels_(resolve()) { board_.plug(this); }

Gio::~Gio() { board_.unplug(this); }

void Gio::configure(const BoardSettings &) {}

bool Gio::port_ok(int port, const char *what) {
  if (port == kPort) return true;
  board_.fault(std::string("GIO: ") + what + " on port " + std::to_string(port) + ", which is not wired");
  return false;
}

void Gio::log(Call::Op op, int port, std::uint16_t arg, std::uint32_t result) {
  if (logging_) calls_.push_back(Call{op, port, arg, result, board_.now()});
}

std::uint16_t Gio::resolve() const {
  // After reset no output has a 0 latch, so the result is 0xFFFF; clearing latch bit 10 gives
  // driven_low 0x0400 and levels 0xFBFF.
  const std::uint16_t driven_low = static_cast<std::uint16_t>(~dir_ & ~latch_);
  return static_cast<std::uint16_t>(~(driven_low | pulled_));
}

// Changes that a listener causes while hearing one (the sensor answering an
// edge) are delivered after the current round, so every listener hears the
// changes in the same order and with levels that were true at the time.
void Gio::update() {
  if (notifying_) return;
  notifying_ = true;
  for (;;) {
    const std::uint16_t now = resolve();
    const std::uint16_t changed = now ^ levels_;
    if (!changed) break;
    levels_ = now;
    listeners_.notify(now, changed);
  }
  notifying_ = false;
}

void Gio::set_bits(int port, std::uint16_t mask) {
  log(Call::set, port, mask);
  if (!port_ok(port, "set")) return;
  latch_ |= mask;
  update();
}

void Gio::clear_bits(int port, std::uint16_t mask) {
  log(Call::clear, port, mask);
  if (!port_ok(port, "clear")) return;
  latch_ &= static_cast<std::uint16_t>(~mask);
  update();
}

std::uint32_t Gio::levels(int port) {
  const std::uint32_t v = port == kPort ? levels_ : 0;
  log(Call::get, port, 0, v);
  port_ok(port, "level read");
  return v;
}

std::uint16_t Gio::dir(int port) {
  const std::uint16_t v = port == kPort ? dir_ : 0;
  log(Call::get_dir, port, 0, v);
  port_ok(port, "direction read");
  return v;
}

void Gio::set_dir(int port, std::uint16_t d) {
  log(Call::set_dir, port, d);
  if (!port_ok(port, "direction write")) return;
  dir_ = d;
  update();
}

std::uint16_t Gio::fsel0() {
  log(Call::get_fsel, kPort, 0, fsel0_);
  return fsel0_;
}

void Gio::set_fsel0(std::uint16_t value) {
  log(Call::set_fsel, kPort, value);
  fsel0_ = value;
}

void Gio::pull_low(std::uint16_t mask, bool on) {
  if (on)
    pulled_ |= mask;
  else
    pulled_ &= static_cast<std::uint16_t>(~mask);
  update();
}

void Gio::note_poll(std::uint32_t value) {
  // Counting starts at the second equal read in a row: the first sets spin_reads_ to 0, and the
  // 33rd brings it to 32, where spinning() turns true.
  const bool again = board_.calls() == spin_call_ + 1 && value == spin_value_;
  spin_reads_ = again ? spin_reads_ + 1 : 0;
  spin_value_ = value;
  spin_call_ = board_.calls();
}

}  // namespace vb
