// Invariant checker: what must hold of the module and the board at every
// delivery point, between actions, at every delivered frame, and after the
// module is gone. Tests, the fuzzer and the soak run it after each action;
// installed as a board watch it also looks at every delivery point.
//
// At every delivery point (cheap, valid mid-command and mid-handler):
//   - the flags fSTART, fAutoExpSTART, fAdjustExpSTART, fCommitSTART hold -1 or 0
//   - AdjExpLevel is 1..64; sVideoInfo.brightLevel and aeLevel are 1..64 once
//     set (0 only until the first value since load)
//   - the board has recorded no fault (double delivery, a frame outside frame
//     memory, interleaved sensor commits, a line freed twice, ...)
// Between actions (`settle`, process context, no module code running):
//   - each frame pointer is null or the start of a pool buffer, and the pool's
//     taken buffers are exactly the non-null ones of pCurFrame and pNextFrame
//     (so every buffer is in exactly one place: free, held, or delivered);
//     before the module's first pool set-up since load, buffers taken before
//     the last unload may still be taken (the next sys_InitBuf frees them)
//   - pImage is pCurFrame's capture address
//   - no sensor commit unit is open, the I2C time-out timer is not pending,
//     the exposure timer is pending exactly while the loop is on
//   - running: lines 4, 5, 11 carry the running handlers; stopped: the module
//     holds none of them
//   - unloaded: no handler on any line, no pending timer, no device "cmos",
//     no open file
// At every delivered frame:
//   - the header carries one of the three resolutions with its imageSize,
//     and exactly the settings in force (sVideoInfo) when it was stamped
//   - timestamps never run backwards (since load); optionally within a
//     tolerance of the board's clock since timer 1 started
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vboard/pool/pool.h"

namespace vb {

class Machine;

class InvariantChecker {
 public:
  // Installs the delivery-point checks as a board watch and the frame checks
  // as a listener of the pool's deliveries, both removed with the checker.
  explicit InvariantChecker(Machine &m);
  ~InvariantChecker();
  InvariantChecker(const InvariantChecker &) = delete;
  InvariantChecker &operator=(const InvariantChecker &) = delete;

  // The checks valid at any delivery point.
  void check_point();
  // All checks; call between actions, from process context, with no module
  // code running.
  void settle();

  // Delivered frames whose timestamp differs from the board's clock (ms
  // since timer 1 last started) by more than this are flagged; < 0: off.
  double clock_tolerance_ms = -1;

  bool ok() const { return violations_.empty(); }
  const std::vector<std::string> &violations() const { return violations_; }
  // The violations, one a line (at most the first 20).
  std::string report() const;

  // Counts since the checker was made.
  std::uint64_t deliveries() const { return deliveries_; }
  std::uint64_t checks() const { return checks_; }
  std::uint32_t last_timestamp() const { return last_ts_; }

 private:
  void violate(const std::string &what);
  void track_load();
  void check_pool();
  void check_lines_and_timers();
  void check_unloaded();
  void delivered(int buf, const FrameHeader &h);

  Machine &m_;
  std::vector<std::string> violations_;
  std::size_t faults_seen_ = 0;
  bool was_loaded_ = false;
  bool bright_set_ = false;
  bool ae_set_ = false;
  bool size_set_ = false;    // sVideoInfo has held a size since load
  std::vector<bool> stale_;  // a buffer taken before the last load, not handed back since
  // The module has set the pool up since load (a buffer has been current):
  // until then the pool may still hold buffers taken before the last unload,
  // which only the next sys_InitBuf frees.
  bool pool_owned_ = false;
  bool have_ts_ = false;
  std::uint32_t last_ts_ = 0;
  std::uint64_t deliveries_ = 0;
  std::uint64_t checks_ = 0;
  bool reporting_ = false;  // a violation is being recorded (no re-entry)
  // Last: they go first, before anything they call into.
  Subscription watch_;
  Subscription delivery_;
};

}  // namespace vb
