// The commit monitor, fed finished transactions directly: which sequences
// are commits, which are faults, and which it lets go without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vboard/core/board.h"
#include "vboard/sensor/commit_monitor.h"
#include "vboard/sensor/sensor_registers.h"

namespace {

using vb::SensorTransaction;
using Txs = std::vector<SensorTransaction>;

SensorTransaction W(int reg, std::uint8_t value, bool ack = true) { return {0x80, reg, {value}, ack}; }

// The first `n` transactions of a commit of `value` into every register.
Txs Steps(int n, std::uint8_t value = 4) {
  Txs t{W(0x11, 0)};
  for (int r = 2; static_cast<int>(t.size()) < n; ++r) {
    t.push_back(W(r, value));
    if (static_cast<int>(t.size()) < n) t.push_back(W(0x11, 1));
  }
  t.resize(static_cast<std::size_t>(n));
  return t;
}

Txs operator+(Txs a, const Txs &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char *name;
  Txs txs;
  std::vector<std::string> faults;
  std::uint64_t commits;
  bool in_progress;
};

TEST(CommitMonitor, SequencesAndTheirVerdicts) {
  const std::vector<Case> cases = {
      {"whole commit", Steps(47), {}, 1, false},
      {"two commits back to back", Steps(47) + Steps(47), {}, 2, false},
      {"commit under way", Steps(10), {}, 0, true},
      {"register out of sequence",
       Steps(3) + Txs{W(5, 4)},
       {"sensor: register 5 written out of commit sequence (at step 3 of 47, expected register 3)"},
       0,
       false},
      {"another commit begun inside",
       Steps(4) + Txs{W(0x11, 0)},
       {"sensor: commit started while another is in progress (at step 4 of 47, expected register 17)"},
       0,
       true},
      {"a read inside",
       Steps(1) + Txs{{0x81, 2, {7}, true}},
       {"sensor: transaction at address 129 inside a commit (at step 1 of 47, expected register 2)"},
       0,
       false},
      {"a two-byte write inside",
       Steps(2) + Txs{{0x80, 3, {1, 2}, true}},
       {"sensor: transaction at address 128 inside a commit (at step 2 of 47, expected register 17)"},
       0,
       false},
      // The master gave up: no fault, the check of that commit ends.
      {"unacknowledged stray transaction", Steps(5) + Txs{W(9, 4, false)}, {}, 0, false},
      {"last step unacknowledged, then anything", Steps(4) + Txs{W(0x11, 1, false), W(7, 1)}, {}, 0, false},
      {"an earlier byte unacknowledged", Steps(2) + Txs{W(0x11, 1, false), W(3, 4), W(9, 9)}, {}, 0, false},
      // Step 31 of a commit the monitor lost (register 17 is 0x11, its value 0), then step 32.
      {"lost commit's steps 31 and 32", Txs{W(0x11, 0), W(0x11, 1), W(18, 4)}, {}, 0, false},
      {"outside a commit, single writes are free", Txs{W(3, 1), W(0x11, 1), W(5, 2)}, {}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vb::Board board;
    vb::SensorRegisters regs(board);
    vb::SensorCommitMonitor monitor(board, regs);
    for (const SensorTransaction &tx : c.txs) monitor.check(tx);
    EXPECT_EQ(board.faults(), c.faults);
    EXPECT_EQ(monitor.commits(), c.commits);
    EXPECT_EQ(monitor.in_progress(), c.in_progress);
  }
}

}  // namespace
