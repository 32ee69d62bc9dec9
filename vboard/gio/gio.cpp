#include "vboard/gio/gio.h"

namespace vb {

Gio::Gio(Board &board) : board_(board) {}

void Gio::configure(const BoardSettings &) {}

}  // namespace vb
