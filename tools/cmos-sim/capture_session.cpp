/*
 * Runs one capture on a simulated board, from loading the module to the verdict. The calls go
 * set_up(), bring_up(), stream() as often as wanted, tear_down(), then result(). While virtual
 * time advances, the board calls back into take() and the trace sink, which fill rec_ and feed the
 * outputs and the observer. The handles Loaded, Opened and Started undo their steps in reverse
 * order, and their failures land in rec_ too. summarize() and judge() then work from that record
 * alone, together with the options.
 */
#include "tools/cmos-sim/capture_session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>

#include "driver/params.h"
#include "driver/state.h"
#include "tools/cmos-sim/capture_params.h"
#include "vboard/gio/vcd.h"
#include "vboard/machine/machine.h"
#include "vboard/user/user.h"

namespace cmos_sim {

namespace {

// The stream runs in slices of virtual time short enough that no two frames
// (at most 31 a second) arrive in one, so a count of frames ends on its frame.
constexpr vb::Nanos kSlice = vb::kMs;
// The exposure level counts as settled when it has held this long.
constexpr vb::Nanos kSettleHold = vb::kSec;
// A count of frames that stops arriving ends the capture after this long.
constexpr vb::Nanos kNoFrameTimeout = 5 * vb::kSec;

// A steady clock, so that setting the system's time does not disturb the difference taken in
// tear_down().
std::uint64_t wall_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// What a result code means where the camera program met it.
std::string meaning(int result, const char *call) {
  // One code can mean different things by call: -16 is "capture is running already" from start and
  // "busy" elsewhere. The copy into a string makes the comparisons below compare text, not
  // pointers.
  const std::string c = call;
  switch (result) {
    case -1:
      return c == "start" ? "a sensor bus transaction or commit failed" : "refused: capture is not running";
    case -2:
      return "no such device node";
    case -5:
      return "registering the character device failed";
    case -6:
      return c == "open" ? "minor number above 1" : "an interrupt line was refused";
    case -9:
      return "not an open file";
    case -12:
      return "no free frame buffer";
    case -16:
      return c == "start" ? "capture is running already" : "busy";
    case -19:
      return c == "load" ? "sensor and block initialisation failed" : "no driver for the device";
    case -22:
      return "a value out of range";
    default:
      return "error " + std::to_string(result);
  }
}

// `what` changes only the wording, while `call` still picks the meaning: ("load", -19, "loading
// the module") gives "loading the module failed with -19 (sensor and block initialisation
// failed)".
std::string failed(const char *call, int result, const char *what = nullptr) {
  return std::string(what ? what : call) + " failed with " + std::to_string(result) + " (" +
         meaning(result, call) + ")";
}

}  // namespace

vb::BoardSettings board_settings(const CaptureOptions &o) {
  vb::BoardSettings s;
  // Any name but "arm" selects the host module.
  s.module = o.module == "arm" ? vb::ModuleChoice::arm : vb::ModuleChoice::host;
  s.object = o.object;
  s.pool_buffers = o.pool_buffers;
  s.consume_ms = o.consume_ms;
  // "always" keeps the default mode; whatever is neither word is read as a number of bytes.
  if (o.sensor_ack == "never") {
    s.sensor.mode = vb::SensorAckSetting::Mode::never;
  } else if (o.sensor_ack != "always") {
    s.sensor.mode = vb::SensorAckSetting::Mode::bytes;
    // stoi throws on text that is not a number. set_up() calls this function inside its try block,
    // so that ends as a reported failure.
    s.sensor.bytes = std::stoi(o.sensor_ack);
  }
  // The length test keeps a bare ".png", which has no name before the ending, from being taken as
  // a file.
  const bool png = o.scene.size() > 4 && (o.scene.ends_with(".png") || o.scene.ends_with(".PNG"));
  if (png) {
    s.scene.pattern = "png";
    s.scene.file = o.scene;
  } else if (o.scene == "checker-moving") {
    s.scene.pattern = "checker";
    s.scene.moving = true;
  } else {
    s.scene.pattern = o.scene;
  }
  s.scene.light = o.light;
  return s;
}

const char *signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}

struct cmos_data start_block(const CaptureOptions &o) {
  // Zeroed first, so a size that find_resolution() does not know leaves resCode at 0.
  struct cmos_data d {};
  if (const Resolution *r = find_resolution(o.width, o.height))
    d.resCode = static_cast<std::uint16_t>(r->code);
  d.brightLevel = static_cast<std::uint16_t>(o.brightness);
  d.bitRate = static_cast<std::uint16_t>(o.bitrate);
  d.colorR = static_cast<std::uint16_t>(o.color_r);
  d.colorG = static_cast<std::uint16_t>(o.color_g);
  d.colorB = static_cast<std::uint16_t>(o.color_b);
  // Any mains frequency other than 50 gets the 60 Hz table.
  d.tabSelect = o.mains_hz == 50 ? CMOS_TAB_50HZ : CMOS_TAB_60HZ;
  return d;
}

// ---- the handles: each undoes its step when it goes ---------------------------------

// The module loaded on the board.
class CaptureSession::Loaded {
 public:
  // Made only after load() has returned 0, so the destructor never unloads a module that did not
  // load.
  Loaded(vb::Machine &m, CaptureSession &s) : m_(m), s_(s) {}
  ~Loaded() {
    const int unloaded = m_.unload();
    // A destructor cannot return a result, so the failure goes into the session's record, where
    // judge() finds it.
    if (unloaded != 0) s_.fail(failed("unload", unloaded));
  }
  Loaded(const Loaded &) = delete;
  Loaded &operator=(const Loaded &) = delete;

 private:
  vb::Machine &m_;
  CaptureSession &s_;
};

// /dev/cmos0, open.
class CaptureSession::Opened {
 public:
  Opened(int file, CaptureSession &s) : fd(file), s_(s) {}
  ~Opened() {
    const int closed = vb::user::close(fd);
    if (closed != 0) s_.fail(failed("close", closed));
  }
  Opened(const Opened &) = delete;
  Opened &operator=(const Opened &) = delete;
  // Public because command() sends its requests through it.
  const int fd;

 private:
  CaptureSession &s_;
};

// Capture running: from the start command's return to the stop command.
class CaptureSession::Started {
 public:
  Started(vb::Machine &m, int fd, CaptureSession &s)
      : m_(m), fd_(fd), s_(s), written0_(m.preview.frames_written()), delivered0_(m.pool.deliveries()) {
    // ran tells the later steps that capture did start; without it summarize() and judge() do not
    // complain of missing frames.
    s_.rec_.ran = true;
    s_.rec_.start_ns = m.board.now();
  }
  ~Started() {
    // The counts and the time are read after the stop command returns, so what happens during the
    // stop is included. Subtracting the values taken at the start leaves out anything counted
    // before.
    const int stopped = vb::user::ioctl(fd_, CMOS_STOP, start_block(s_.o_));
    if (stopped != 0) s_.fail(failed("stop", stopped));
    CaptureRecord &r = s_.rec_;
    r.stop_ns = m_.board.now();
    r.written = m_.preview.frames_written() - written0_;
    r.pool_delivered = m_.pool.deliveries() - delivered0_;
  }
  Started(const Started &) = delete;
  Started &operator=(const Started &) = delete;

 private:
  vb::Machine &m_;
  int fd_;
  CaptureSession &s_;
  std::uint64_t written0_;
  std::uint64_t delivered0_;
};

// ---- the session ----------------------------------------------------------------------

CaptureSession::CaptureSession(const CaptureOptions &o, SessionObserver observer, SessionMode mode)
    : o_(o), observer_(std::move(observer)), mode_(std::move(mode)), outputs_(o_), wall0_ns_(wall_ns()) {}

// Covers a session dropped early; after an explicit tear_down() this does nothing.
CaptureSession::~CaptureSession() { tear_down(); }

void CaptureSession::fail(std::string why) { rec_.failures.push_back(std::move(why)); }

bool CaptureSession::set_up() {
  std::string err;
  // The outputs come first, so a path that cannot be written is refused before a board is built.
  // The waveform recorder below also needs the name they provide.
  if (!outputs_.open(err)) {
    fail(err);
    return false;
  }
  try {
    m_ = std::make_unique<vb::Machine>(board_settings(o_));
  } catch (const std::exception &e) {
    fail(std::string("the board could not be set up: ") + e.what());
    return false;
  }
  vb::Board &board = m_->board;
  // The sink hears drops while recording and the trace file's kinds when
  // there is one; an observer hears every kind, or those the mode names.
  for (int ev = 0; ev < static_cast<int>(vb::Ev::count_); ++ev) {
    const auto kind = static_cast<vb::Ev>(ev);
    const bool traced = outputs_.trace() && o_.trace_kinds[static_cast<std::size_t>(ev)];
    // An empty list in the mode means the observer wants every kind.
    const bool asked = mode_.events.empty() || std::ranges::find(mode_.events, kind) != mode_.events.end();
    const bool observed = observer_.event && asked;
    // Each kind is set explicitly, on or off, so the board's defaults do not matter. Drops stay on
    // while recording even if neither the trace nor the observer asked for them, since the summary
    // counts them.
    board.trace().set_enabled(kind, traced || observed || (kind == vb::Ev::drop && mode_.record));
  }
  {
    board.trace().set_sink([this](const vb::json &ev) {
      // started_ is set only after the start command returns, and is already null while the stop
      // command runs, so drops in either command are not counted.
      if (started_ && mode_.record && ev["ev"] == "drop") rec_.drops.push_back(m_->board.now());
      std::FILE *f = outputs_.trace();
      if (f) {  // drops and an observer's kinds are heard, not all written
        const auto kind = vb::ev_from_name(ev["ev"].get<std::string>());
        // Clearing f skips only the file; the observer below still gets the event.
        if (!kind || !o_.trace_kinds[static_cast<std::size_t>(*kind)]) f = nullptr;
      }
      if (f) {
        // dump() without an indent gives one line per event. Write errors are not checked here;
        // the stream remembers them for the commit.
        const std::string line = ev.dump();
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
      }
      if (observer_.event) observer_.event(ev);
    });
  }
  if (!o_.vcd.empty()) {
    try {
      vcd_ = std::make_unique<vb::VcdRecorder>(board, m_->gio, outputs_.vcd_path());
    } catch (const std::exception &e) {
      fail(e.what());
      return false;
    }
  }
  // The callback uses this session, so tear_down() drops the subscription before the machine goes.
  delivery_ = m_->pool.on_deliver(
      [this](int buf, const FrameHeader &h, const std::uint8_t *image) { take(buf, h, image); });
  return true;
}

bool CaptureSession::bring_up() {
  // There is no machine when set_up() failed before building it. Each later failure returns with
  // the handles made so far in place, for tear_down() to undo.
  if (!m_) return false;
  const int loaded = m_->load();
  if (loaded != 0) {
    fail(failed("load", loaded, "loading the module"));
    return false;
  }
  loaded_ = std::make_unique<Loaded>(*m_, *this);
  const int fd = vb::user::open("/dev/cmos0");
  if (fd < 0) {
    fail(failed("open", fd, "open /dev/cmos0"));
    return false;
  }
  opened_ = std::make_unique<Opened>(fd, *this);
  if (!mode_.start) {
    noted_level_ = level();  // where changes count from; capture starts by a command
    return true;
  }
  const struct cmos_data block = start_block(o_);
  const int started = vb::user::ioctl(fd, CMOS_START, block);
  if (started != 0) {
    fail(failed("start", started));
    return false;
  }
  // Made only once the start command has succeeded, so that no stop is sent for a capture that
  // never began. note_level() below needs it in place, or it would return without noting anything.
  started_ = std::make_unique<Started>(*m_, fd, *this);
  note_level();  // the first: the level capture starts at
  // The command returns 0 whatever its first exposure step did.
  if (o_.ae) command(CMOS_AE_START, block);
  rec_.ae = o_.ae;
  // Rounded to whole nanoseconds: 2.5 s ends 2500000000 ns after the start.
  end_ns_ = rec_.start_ns + static_cast<vb::Nanos>(std::llround(o_.seconds * 1e9));
  last_frame_ns_ = rec_.start_ns;
  return true;
}

// An open-ended session may run before capture starts, so an open device is enough for it.
bool CaptureSession::streaming() const { return mode_.open_ended ? opened_ != nullptr : started_ != nullptr; }

bool CaptureSession::count_reached() const {
  // Counts recorded frames, not deliveries. take() records frames only while mode_.record is set,
  // so the count does not advance without it.
  return !mode_.open_ended && o_.stream_count && rec_.frames.size() >= *o_.stream_count;
}

bool CaptureSession::at_end() {
  // A stop request or a signal ends the run ahead of the other tests, and is the only thing
  // besides a closed device that ends an open-ended one.
  if (!streaming() || !rec_.end_reason.empty() || rec_.signal) return true;
  if (mode_.open_ended) return false;
  if (count_reached()) return true;
  const vb::Nanos now = m_->board.now();
  if (!o_.stream_count && now >= end_ns_) return true;
  // Arrivals are noticed here rather than in take(), so last_frame_ns_ can lag a frame by up to
  // one slice. The timeout is measured from it.
  if (rec_.frames.size() != frames_seen_) {
    frames_seen_ = rec_.frames.size();
    last_frame_ns_ = now;
  }
  if (o_.stream_count && now - last_frame_ns_ >= kNoFrameTimeout) {
    // This text becomes the summary's outcome, and judge() treats any outcome as a failure.
    rec_.end_reason = "no frame came in " + std::to_string(kNoFrameTimeout / vb::kSec) +
                      " s of virtual time; stopped after " + std::to_string(rec_.frames.size()) + " of " +
                      std::to_string(*o_.stream_count) + " frames";
    return true;
  }
  return false;
}

// Returns true when the span has run and there is more to capture, false when the capture is over.
bool CaptureSession::stream(vb::Nanos span) {
  if (!streaming()) return false;
  vb::Board &board = m_->board;
  for (vb::Nanos ran = 0; ran < span;) {
    // Checked before each slice, so a stop or a signal noted meanwhile takes effect within one
    // slice.
    if (at_end()) return false;
    vb::Nanos step = std::min(kSlice, span - ran);
    // A timed capture stops exactly at its end: with 0.4 ms left, the last step is 0.4 ms. The
    // step stays above zero because at_end() has just found the end still ahead.
    if (!mode_.open_ended && !o_.stream_count) step = std::min(step, end_ns_ - board.now());
    board.advance(step);
    ran += step;
    // Level changes are looked for once a slice, so their times are exact to about one slice.
    note_level();
  }
  return !at_end();
}

void CaptureSession::stop_soon(std::string reason) {
  // The first reason given stands; later ones are ignored.
  if (rec_.end_reason.empty()) rec_.end_reason = std::move(reason);
}

void CaptureSession::interrupt(int signal) {
  // Only notes the signal, and the first one wins. The run ends when at_end() next looks, and the
  // normal teardown follows.
  if (!rec_.signal) rec_.signal = signal;
}

int CaptureSession::command(unsigned int cmd, const struct cmos_data &block) {
  // The same kind of negative code a failed ioctl gives, so callers need no separate check for a
  // device that is not open.
  if (!opened_) return -EBADF;
  const int result = vb::user::ioctl(opened_->fd, cmd, block);
  note_level();
  return result;
}

void CaptureSession::record_change(std::string label, int result, vb::Nanos t_ns) {
  // Kept whether the change succeeded or not; judge() does not look at these results.
  rec_.changes.push_back({t_ns, std::move(label), result});
}

void CaptureSession::note_level() {
  // Changes count from the start, or from the open when capture starts by a command.
  if (!m_ || (!started_ && !noted_level_)) return;
  const int now = level();
  // While noted_level_ is empty it equals no level, so the first call after the start always goes
  // through. That makes the first entry in rec_.levels the starting level, which summarize()
  // relies on.
  if (noted_level_ == now) return;
  noted_level_ = now;
  const LevelChange c{m_->board.now(), now};
  if (mode_.record) rec_.levels.push_back(c);
  if (observer_.level) observer_.level(c);
}

// 0 before capture starts, and again once tear_down() has released the board.
vb::Nanos CaptureSession::elapsed() const { return m_ && rec_.ran ? m_->board.now() - rec_.start_ns : 0; }

// Reads the module's own state, so m_ must be set; the callers here run only with a board present.
int CaptureSession::level() const { return CMOSLevelInForce(m_->module().state()); }

void CaptureSession::take(int buf, const FrameHeader &h, const std::uint8_t *image) {
  // Counted before the limit is tested: frames beyond the requested count still show as delivered
  // but are neither recorded nor written.
  ++rec_.taken;
  if (count_reached()) return;
  FrameRecord f;
  f.index = rec_.taken - 1;
  f.t_ns = m_->board.now();
  f.buf = static_cast<std::uint32_t>(buf);
  f.addr = static_cast<std::uint32_t>(vb::FramePool::address(buf));
  f.width = h.width;
  f.height = h.height;
  f.frameRate = h.frameRate;
  f.bitRate = h.bitRate;
  f.headerSize = h.headerSize;
  f.timeStamp = h.timeStamp;
  f.imageSize = h.imageSize;
  // The size comes from the frame's header, so it is capped at kMaxImageSize to limit how far the
  // measurement reads.
  f.mean_luma = mean_luma(image, std::min<std::size_t>(h.imageSize, kMaxImageSize));
  f.level = static_cast<std::uint16_t>(level());
  if (mode_.record) rec_.frames.push_back(f);
  if (observer_.frame) observer_.frame(f, h, image);

  // Frames of another size than asked for (never, unless the module errs)
  // are measured but kept out of the pictures.
  const bool as_asked = h.width == o_.width && h.height == o_.height &&
                        h.imageSize == static_cast<std::uint32_t>(o_.width * o_.height * 2);
  // For 640x480 the image must be 640 * 480 * 2 = 614400 bytes. The outputs work from the
  // requested size, so another size would be read wrongly.
  if (!as_asked) {
    ++rec_.mismatched;
    return;
  }
  outputs_.take(f, h, image);
}

void CaptureSession::tear_down() {
  // Set before any work, so a second call, such as the destructor's, returns at once.
  if (torn_down_) return;
  torn_down_ = true;
  // Stop, then close, then unload: the reverse of bring_up(). Each may add to rec_.failures, and
  // the first also fills in the stop time and the counts.
  started_.reset();
  opened_.reset();
  loaded_.reset();
  if (m_) {
    // Copied after the unload, so that messages and faults from stopping and unloading are
    // included, and before the machine is destroyed below.
    rec_.board_ns = m_->board.now();
    rec_.sensor_commits = m_->sensor_commits.commits();
    rec_.i2c_transactions = m_->sensor_regs.transactions();
    rec_.kernel_log = m_->kernel().log();
    rec_.faults = m_->board.faults();
  }
  // Needs the stop time set by the reset of started_ above, as the mean rate is divided by it.
  outputs_.finish(summarize(rec_).mean_fps, rec_.outputs, rec_.thumbnails);
  if (vcd_) {
    // The recorder must finish and go before finish_vcd() renames its file. It was built on the
    // board, so it also goes before the machine.
    const bool recorded = vcd_->finish();
    vcd_.reset();
    outputs_.finish_vcd(recorded, rec_.outputs);
  }
  rec_.output_error = outputs_.error();
  if (m_) {
    // The sink captures this session, so it is detached before the machine is taken apart.
    m_->board.trace().set_sink(nullptr);
    delivery_.reset();
    m_.reset();
  }
  // Committed last, when no sink is left to write to the file. Its error has a field of its own
  // because output_error has already been read.
  outputs_.finish_trace(rec_.outputs, rec_.trace_error);
  rec_.wall_s = static_cast<double>(wall_ns() - wall0_ns_) / 1e9;
}

CaptureResult CaptureSession::result() const {
  CaptureResult r;
  // Copies the whole record into the result's base part. Call this after tear_down(), since the
  // stop time, the counts and the output errors are filled in there.
  static_cast<CaptureRecord &>(r) = rec_;
  r.summary = summarize(rec_);
  judge(o_, rec_, r.status, r.error);
  return r;
}

// ---- sums -----------------------------------------------------------------------------

std::string outcome_text(const CaptureResult &r) {
  const std::string drops = std::to_string(r.summary.dropped) + " dropped";
  if (r.status == kCaptureOk) return r.summary.dropped ? "completed with " + drops : "completed";
  // Only a status that judge() set for the signal reads as an interruption; a signal along with a
  // real failure is reported as failed.
  if (r.signal && r.status == 128 + r.signal) return r.error + ", " + drops;
  return "failed: " + r.error;
}

std::string exposure_text(const CaptureSummary &s) {
  if (!s.ae_on) return "automatic exposure off";
  if (!s.settled) return "not settled";
  char b[96];
  std::snprintf(b, sizeof b, "settled at level %d after %.2f s", s.settled_level, s.settled_after_s);
  return b;
}

// Works from the record alone, so it can be called at any stage. In tear_down() it runs before
// wall_s is set, so the speed is not yet meaningful there.
CaptureSummary summarize(const CaptureRecord &r) {
  CaptureSummary s;
  s.delivered = r.taken;
  s.written = r.written;
  s.dropped = r.drops.size();
  s.start_ns = r.start_ns;
  s.stop_ns = r.stop_ns;
  s.virtual_s = static_cast<double>(r.stop_ns - r.start_ns) / 1e9;
  // 90 recorded frames over 3 s give 30. A capture that took no time keeps the default rate
  // instead of dividing by zero.
  if (s.virtual_s > 0) s.mean_fps = static_cast<double>(r.frames.size()) / s.virtual_s;
  s.ae_on = r.ae;
  if (!r.levels.empty()) {
    const LevelChange &last = r.levels.back();
    // The last level must have held for one second before the stop: a change at 2.0 s counts as
    // settled if capture stops at 3.0 s, but not at 2.9 s.
    s.settled = r.ran && r.stop_ns >= last.t_ns + kSettleHold;
    s.settled_level = last.level;
    s.settled_after_s = last.t_ns > r.start_ns ? static_cast<double>(last.t_ns - r.start_ns) / 1e9 : 0.0;
    s.level_start = r.levels.front().level;
    s.level_end = r.levels.back().level;
    // The first entry is the starting level, not a step: levels 8, 9, 11 make two steps.
    s.level_steps = static_cast<int>(r.levels.size()) - 1;
    s.level_min = s.level_max = s.level_start;
    for (const LevelChange &c : r.levels) {
      s.level_min = std::min(s.level_min, c.level);
      s.level_max = std::max(s.level_max, c.level);
    }
  }
  if (!r.frames.empty()) s.final_luma = r.frames.back().mean_luma;
  s.sensor_commits = r.sensor_commits;
  s.i2c_transactions = r.i2c_transactions;
  s.kernel_messages = r.kernel_log.size();
  s.faults = r.faults.size();
  s.wall_s = r.wall_s;
  // Virtual seconds per real second: 10 s on the board in 2 s of wall time is a speed of 5.
  s.speed = r.wall_s > 0 ? static_cast<double>(r.board_ns) / 1e9 / r.wall_s : 0;
  s.outcome = r.end_reason;
  if (r.ran && r.frames.empty() && s.outcome.empty()) s.outcome = "no frame was delivered";
  return s;
}

void judge(const CaptureOptions &o, const CaptureRecord &r, int &status, std::string &error) {
  // The order of the tests is a ranking, because only the first reason becomes the error text.
  // Failed steps come first, then output errors.
  std::vector<std::string> why = r.failures;
  if (!r.output_error.empty()) why.push_back(r.output_error);
  const CaptureSummary s = summarize(r);
  // A capture without frames is named ahead of the board's faults; a capture that ended early with
  // some frames is named after them, below.
  if (r.ran && r.frames.empty()) why.push_back(s.outcome);
  if (!r.faults.empty())
    why.push_back("the board recorded " + std::to_string(r.faults.size()) +
                  " fault(s), the first: " + r.faults.front());
  if (!s.outcome.empty()) why.push_back(s.outcome);
  if (o.max_drops && s.dropped > *o.max_drops)
    why.push_back(std::to_string(s.dropped) + " frames dropped, more than --max-drops " +
                  std::to_string(*o.max_drops));
  if (r.mismatched)
    why.push_back(std::to_string(r.mismatched) + " frame(s) came with another size than " +
                  std::to_string(o.width) + "x" + std::to_string(o.height));
  if (!r.trace_error.empty()) why.push_back(r.trace_error);
  status = why.empty() ? kCaptureOk : kCaptureFailed;
  error = why.empty() ? std::string() : why.front();
  // A capture a signal ended, that failed in nothing else, ends as the shell
  // reports a process the signal ended.
  if (r.signal && r.failures.empty() && r.output_error.empty() && r.trace_error.empty()) {
    // Replaces whatever was found above, such as drops or missing frames, which an interruption
    // can explain. SIGINT (2) gives status 130 and SIGTERM (15) gives 143.
    status = 128 + r.signal;
    error = std::string("interrupted by ") + signal_name(r.signal);
    return;
  }
  // When capture never started, the kernel log is the likeliest place to find out why, so its
  // lines are appended to the error.
  if (!r.ran && !error.empty())
    for (const std::string &l : r.kernel_log) error += "\n  kernel: " + l;
}

}  // namespace cmos_sim
