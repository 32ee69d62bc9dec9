// The board's GIO pin services, with C linkage, each a delivery point.
#include <stdexcept>

#include "board/gio_services.h"
#include "vboard/gio/gio.h"

using vb::Board;

namespace {
// Looks the port up anew on each call, so the services follow whichever board is current.
vb::Gio &gio() {
  vb::Gio *g = Board::current().gio();
  if (!g) throw std::logic_error("GIO call on a board without a GIO port");
  return *g;
}
}  // namespace

extern "C" {

int GIOSetPortBitSet(int port, unsigned short mask) {
  // Pending interrupts and timers are delivered before the latch changes, so their handlers still
  // see the old levels.
  Board::current().platform_call();
  gio().set_bits(port, mask);
  return 0;
}

int GIOSetPortBitClear(int port, unsigned short mask) {
  Board::current().platform_call();
  gio().clear_bits(port, mask);
  return 0;
}

unsigned int GIOGetPortBitSet(int port) {
  Board &b = Board::current();
  vb::Gio &g = gio();
  // This test must precede platform_call(), which moves the call count on and so ends the spin.
  if (g.spinning()) b.idle_to_next_event();
  b.platform_call();
  const std::uint32_t v = g.levels(port);
  // Noted after platform_call(), so that the stored count is the one the next poll is compared
  // with.
  g.note_poll(v);
  return v;
}

unsigned short GIOGetDir(int port) {
  Board::current().platform_call();
  return gio().dir(port);
}

void GIOSetDir(int port, unsigned short dir) {
  Board::current().platform_call();
  gio().set_dir(port, dir);
}

unsigned short GIOGetFunctionSelect0(void) {
  Board::current().platform_call();
  return gio().fsel0();
}

void GIOSetFunctionSelect0(unsigned short value) {
  Board::current().platform_call();
  gio().set_fsel0(value);
}

}  // extern "C"
