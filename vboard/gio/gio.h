// GIO port 2: output latches, directions, function select, open-drain lines.
#pragma once

#include "vboard/core/board.h"
#include "vboard/machine/settings.h"

namespace vb {

class Gio {
 public:
  Gio(Board &board);
  void configure(const BoardSettings &settings);

 private:
  Board &board_;
};

}  // namespace vb
