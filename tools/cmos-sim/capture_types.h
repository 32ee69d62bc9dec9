// What a capture is asked to do, what it saw frame by frame, and what it
// sums up to: shared by the capture run, its summary and its report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cmos-sim/trace_kinds.h"

namespace cmos_sim {

struct CaptureOptions {
  // Picture settings, as the parameter block of the start command takes them.
  int width = 320;
  int height = 240;
  int brightness = 32;  // 1..64
  int color_r = 32;     // 1..64 each
  int color_g = 32;
  int color_b = 32;
  int bitrate = 512;                       // 1..1024
  int mains_hz = 60;                       // 60 or 50: the exposure table
  bool ae = true;                          // automatic exposure (command 22) after the start
  std::optional<std::uint64_t> max_drops;  // more dropped frames than this fail the capture

  // What the sensor looks at.
  std::string scene = "bars";  // a pattern name or a .png file
  double light = 1.0;

  // Which build of the module runs: "host", or "arm" (the target object
  // `object`, default build/target/cmos.o, on the emulated ARM core).
  std::string module = "host";
  std::string object;

  // How long: a number of frames, else virtual seconds.
  std::optional<std::uint64_t> stream_count;
  double seconds = 5.0;

  // Outputs.
  std::string stream_to;  // .y4m or .uyvy
  std::string snapshots;  // directory of PNG snapshots
  int snapshot_every = 30;
  std::string report;                              // directory of the HTML report
  std::string trace;                               // JSON Lines of the board's events
  TraceKinds trace_kinds = default_trace_kinds();  // the kinds written to it
  std::string vcd;                                 // waveform of the sensor pins

  bool rt = false;     // pace virtual time to the wall clock
  bool quiet = false;  // no progress, no summary

  // Board faults to inject (hidden options, for testing the tool's failure paths).
  std::string sensor_ack = "always";  // always, never, or a byte count
  int pool_buffers = 3;
  std::optional<double> consume_ms = 0.0;  // none: the consumer never frees

  // Changes while streaming, in the order given: a control through the
  // driver (NAME=VALUE, --set-ctrl) or a board setting (--at), each at a
  // virtual time after the start.
  struct Timed {
    std::uint64_t t_ns = 0;
    std::string what;  // NAME=VALUE
    bool board = false;
  };
  std::vector<Timed> changes;

  std::string command_line;  // as given, for the report
};

// One delivered frame, as the consumer took it.
struct FrameRecord {
  std::uint64_t index = 0;  // 0-based, in delivery order
  std::uint64_t t_ns = 0;   // virtual time of delivery since power-on
  std::uint32_t buf = 0;    // buffer index in the pool, as the trace's frame event names it
  std::uint32_t addr = 0;   // buffer address
  std::uint16_t width = 0;  // header fields as stamped
  std::uint16_t height = 0;
  std::uint16_t frameRate = 0;
  std::uint16_t bitRate = 0;
  std::uint16_t headerSize = 0;  // 32 in the first buffer's header only: the settings update writes it once
  std::uint32_t timeStamp = 0;
  std::uint32_t imageSize = 0;
  double mean_luma = 0;     // 0..255, from the frame's own luma samples
  std::uint16_t level = 0;  // exposure level in force at delivery
};

// A change of the exposure level in force.
struct LevelChange {
  std::uint64_t t_ns = 0;
  int level = 0;
};

// A control or board setting applied while streaming (--set-ctrl, --at).
struct ControlChange {
  std::uint64_t t_ns = 0;  // virtual time it was applied
  std::string label;       // "brightness=40", "light=0.25"
  int result = 0;          // the driver's result; 0 for a board setting
};

struct Thumbnail {
  std::string file;  // name inside the report directory
  std::uint64_t frame = 0;
  std::uint64_t t_ns = 0;
  double mean_luma = 0;
  int width = 0;
  int height = 0;
};

struct CaptureSummary {
  std::uint64_t delivered = 0;  // frames the module handed to the pool while running
  std::uint64_t written = 0;    // frames the preview engine wrote while running
  std::uint64_t dropped = 0;    // written but never delivered (nothing armed at IRQ 5)
  std::uint64_t start_ns = 0;   // virtual time capture began running
  std::uint64_t stop_ns = 0;    // virtual time of the stop command
  double virtual_s = 0;
  double mean_fps = 0;  // the delivered rate: frames delivered per virtual second of capture
  int level_start = 0;
  int level_end = 0;
  int level_steps = 0;
  int level_min = 0;
  int level_max = 0;
  double final_luma = 0;  // mean luma of the last frame, 0..255
  std::uint64_t sensor_commits = 0;
  std::uint64_t i2c_transactions = 0;
  std::uint64_t kernel_messages = 0;
  std::uint64_t faults = 0;
  double wall_s = 0;
  double speed = 0;     // virtual seconds per wall second
  std::string outcome;  // empty when the capture ran to its end, else why it stopped
  // Automatic exposure: whether the level in force held still for a second
  // up to the stop, at which level and since when (from the start).
  bool ae_on = false;
  bool settled = false;
  int settled_level = 0;
  double settled_after_s = 0;
};

// What a capture session recorded as it went: the summary and the outcome
// are computed from this alone.
struct CaptureRecord {
  bool ran = false;                  // capture started: there is something to sum up
  bool ae = false;                   // automatic exposure was switched on after the start
  std::uint64_t start_ns = 0;        // virtual time capture began running
  std::uint64_t stop_ns = 0;         // virtual time of the stop command
  std::uint64_t board_ns = 0;        // virtual time since power-on when the board went
  std::uint64_t taken = 0;           // deliveries the consumer saw while running, past a count too
  std::uint64_t written = 0;         // frames the preview engine wrote while running
  std::uint64_t pool_delivered = 0;  // deliveries the pool counted while running
  std::uint64_t mismatched = 0;      // frames of another size than asked for
  std::vector<FrameRecord> frames;
  std::vector<LevelChange> levels;
  std::vector<std::uint64_t> drops;
  std::vector<ControlChange> changes;  // virtual times of the frames that found no buffer, while running
  std::vector<Thumbnail> thumbnails;
  std::vector<std::string> kernel_log;
  std::vector<std::string> faults;
  std::uint64_t sensor_commits = 0;
  std::uint64_t i2c_transactions = 0;
  std::string end_reason;             // why the stream ended before its length, or empty
  int signal = 0;                     // the signal that ended the stream early (SIGINT, SIGTERM), or 0
  std::vector<std::string> failures;  // calls that failed, in the order met
  std::string output_error;           // the first video, snapshot or thumbnail write that failed
  std::string trace_error;            // the trace file could not be written
  std::vector<std::string> outputs;   // files written, for the summary
  double wall_s = 0;                  // wall time of the session
};

// Exit statuses of the capture command.
inline constexpr int kCaptureOk = 0;
inline constexpr int kCaptureFailed = 1;  // the module or the board failed; see the message
inline constexpr int kCaptureUsage = 2;   // an option was refused; nothing ran

struct CaptureResult : CaptureRecord {
  int status = kCaptureOk;
  std::string error;  // why the capture failed (status 1)
  CaptureSummary summary;
};

}  // namespace cmos_sim
