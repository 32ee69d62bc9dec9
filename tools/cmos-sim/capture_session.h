// One capture on the virtual board, in the steps a camera program takes:
// set-up (outputs, the board, its trace and waveform), bring-up (load, open
// /dev/cmos0, start, automatic exposure), the stream (the board runs in
// slices of virtual time while each delivered frame is recorded and handed
// on), and tear-down (stop, close, unload, the board and the outputs
// finished). What the session holds is declared in the order it is brought
// up, so it is taken down in the reverse order by going, whatever step
// failed. The capture command drives it to an end; the live bench brings it
// up without a start, streams until it is told to end, keeps no record of
// each frame, and sends commands meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/frame_header.h"
#include "tools/cmos-sim/capture_outputs.h"
#include "tools/cmos-sim/capture_types.h"
#include "uapi/cmos.h"
#include "vboard/core/events.h"
#include "vboard/core/listeners.h"
#include "vboard/trace/trace.h"

namespace vb {
class Machine;
class VcdRecorder;
struct BoardSettings;
}  // namespace vb

namespace cmos_sim {

// The parameter block of the start command, as the camera program fills it
// from the options (which have passed check_options).
struct cmos_data start_block(const CaptureOptions &o);

// The board a capture runs on: its scene, its sensor and pool faults, and
// which build of the module it loads.
vb::BoardSettings board_settings(const CaptureOptions &o);

// "SIGINT", "SIGTERM".
const char *signal_name(int signal);

// The summary of a record; a pure function of it.
CaptureSummary summarize(const CaptureRecord &r);
// "completed", "completed with 3 dropped", "interrupted by SIGINT, 0 dropped",
// "failed: <the reason>".
std::string outcome_text(const CaptureResult &r);
// "settled at level 33 after 0.10 s", "not settled", "automatic exposure off".
std::string exposure_text(const CaptureSummary &s);
// The exit status and the reason for a failure, from the record alone.
void judge(const CaptureOptions &o, const CaptureRecord &r, int &status, std::string &error);

// What a session hands on as it happens, each called from inside stream().
struct SessionObserver {
  // A frame the consumer took: its record, the header as stored and the image.
  std::function<void(const FrameRecord &, const FrameHeader &, const std::uint8_t *image)> frame;
  // A change of the exposure level in force.
  std::function<void(const LevelChange &)> level;
  // Every board event of the trace (all kinds), as the trace file gets it.
  std::function<void(const vb::json &)> event;
};

// How a session runs where it is not as the capture command runs it.
struct SessionMode {
  // bring_up() starts capture (and automatic exposure, if asked); else it
  // loads and opens only, and capture starts by a command.
  bool start = true;
  // stream() runs for as long as it is asked, whatever the capture's length,
  // until stop_soon() or interrupt().
  bool open_ended = false;
  // Each frame, level change and drop kept in the record (for the summary
  // and the report); else the observer alone hears of them.
  bool record = true;
  // The trace kinds an `event` observer asks for; empty: every kind.
  std::vector<vb::Ev> events;
};

class CaptureSession {
 public:
  explicit CaptureSession(const CaptureOptions &o, SessionObserver observer = {}, SessionMode mode = {});
  ~CaptureSession();
  CaptureSession(const CaptureSession &) = delete;
  CaptureSession &operator=(const CaptureSession &) = delete;

  // Output directories, the board, the trace and the waveform. False when
  // one could not be made (the reason is among the record's failures).
  bool set_up();
  // Load, open, and (unless the mode says not to) start and automatic
  // exposure. False when a step failed; what was brought up is still taken
  // down.
  bool bring_up();
  // Runs the board for up to `span` of virtual time, in slices short enough
  // that no two frames fall into one, and no further than the capture's
  // length. False once the capture has reached its end (count of frames,
  // virtual seconds, a count that stopped coming, or stop_soon()); open
  // ended, only stop_soon() or interrupt() end it.
  bool stream(vb::Nanos span);
  // Ends the stream at the next slice; `reason` becomes the record's end reason.
  void stop_soon(std::string reason);
  // Ends the stream at the next slice for a signal: a clean stop, as at the end.
  void interrupt(int signal);
  // A command through the driver's ioctl on the open device, with `block`;
  // the driver's result (-EBADF before bring-up or after tear-down). A
  // change of the level in force it made is noted.
  int command(unsigned int cmd, const struct cmos_data &block);
  // Notes a change of the level in force that a call from elsewhere made
  // (another open file's ioctl).
  void note_level();
  // Records a change made while streaming (a control's result, 0 for a
  // board setting), for the summary and the report's plots.
  void record_change(std::string label, int result, vb::Nanos t_ns);
  // Stop, close, unload; the board's totals; the outputs finished and the
  // board gone. Idempotent; the destructor calls it.
  void tear_down();

  // Virtual time since the start command returned.
  vb::Nanos elapsed() const;
  // The exposure level in force (the module record's, as a debugger reads it).
  int level() const;
  const CaptureRecord &record() const { return rec_; }
  // The record, summary and outcome: after tear_down().
  CaptureResult result() const;

  // The board, while it is up (null before set_up and after tear_down).
  vb::Machine *machine() { return m_.get(); }

 private:
  class Loaded;
  class Opened;
  class Started;

  bool streaming() const;
  bool count_reached() const;
  bool at_end();
  void take(int buf, const FrameHeader &h, const std::uint8_t *image);
  void fail(std::string why);

  // In the order of bring-up; taken down in reverse.
  const CaptureOptions o_;
  SessionObserver observer_;
  const SessionMode mode_;
  CaptureRecord rec_;
  CaptureOutputs outputs_;  // before the board, whose trace sink writes into it
  std::unique_ptr<vb::Machine> m_;
  std::unique_ptr<vb::VcdRecorder> vcd_;
  vb::Subscription delivery_;  // the pool's deliveries to take()
  std::unique_ptr<Loaded> loaded_;
  std::unique_ptr<Opened> opened_;
  std::unique_ptr<Started> started_;

  std::uint64_t wall0_ns_ = 0;
  vb::Nanos end_ns_ = 0;
  vb::Nanos last_frame_ns_ = 0;
  std::size_t frames_seen_ = 0;
  std::optional<int> noted_level_;  // the level in force last noted, once there is one
  bool torn_down_ = false;
};

}  // namespace cmos_sim
