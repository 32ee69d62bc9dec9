// Test fixture: a fresh virtual board with the module placed in memory, and
// every trace event kept so that tests can assert exact sequences.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "vboard/machine/machine.h"

namespace vbtest {

// No frames and no DSP interrupts: only the operation under test runs.
inline vb::BoardSettings Quiet() {
  vb::BoardSettings s;
  s.frames = false;
  s.dsp_period_ms = 0;
  return s;
}

// One 16-bit register store: (block, byte offset, value).
using Store = std::tuple<std::string, int, int>;
using Stores = std::vector<Store>;

class BoardTest : public ::testing::Test {
 protected:
  explicit BoardTest(const vb::BoardSettings &settings = {});

  // Register stores (reg events) since the last clear, in order.
  Stores stores() const;
  // Stores to one block only.
  Stores stores(const std::string &block) const;
  // Kernel log lines since the last clear.
  std::vector<std::string> printks() const;
  // Trace events of one kind since the last clear.
  std::vector<vb::json> events(vb::Ev ev) const { return m.board.trace().kept(ev); }
  void clear() { m.board.trace().clear(); }

  vb::Machine m;
};

}  // namespace vbtest
