/*
 * Runs a capture session in one-millisecond slices of virtual time held to the wall clock, and
 * lets other threads act on it through a job queue. A request is checked on its caller's thread,
 * queued by on_board(), and carried out between slices by run_jobs() while the caller waits.
 * Session callbacks and command results become numbered events in the EventLog, and pictures go to
 * the FrameFeed as JPEGs; readers wait on either without touching the board. bring_up() must
 * succeed before run(), and both belong to the same thread. After stop(), run() answers what is
 * still queued, takes the session down and closes both feeds.
 */
#include "tools/cmos-sim/serve_bench.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>

#include "driver/state.h"
#include "tools/cmos-sim/capture_params.h"
#include "tools/cmos-sim/capture_session.h"
#include "tools/cmos-sim/controls.h"
#include "tools/cmos-sim/serve_jpeg.h"
#include "uapi/cmos.h"
#include "vboard/cmosmod/state_json.h"
#include "vboard/machine/machine.h"
#include "vboard/user/user.h"

namespace cmos_sim {

namespace {

using Clock = std::chrono::steady_clock;

// The board runs in slices short enough that no two frames fall into one.
constexpr vb::Nanos kSlice = vb::kMs;
// Behind the wall clock by more than this (a command that waited out
// acknowledge time-outs on a slow machine), the pacing starts afresh rather
// than racing to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(250);

// The settings as a scenario's `board` object writes them.
vb::json settings_json(const vb::BoardSettings &s) {
  // The acknowledge setting is written under one of two keys: "ack" for the fixed modes,
  // "ack_bytes" when it depends on a byte setting.
  vb::json sensor;
  switch (s.sensor.mode) {
    case vb::SensorAckSetting::Mode::always:
      sensor = {{"ack", "always"}};
      break;
    case vb::SensorAckSetting::Mode::never:
      sensor = {{"ack", "never"}};
      break;
    case vb::SensorAckSetting::Mode::bytes:
      sensor = {{"ack_bytes", s.sensor.bytes}};
      break;
  }
  vb::json scene = {{"pattern", s.scene.pattern}, {"light", s.scene.light}, {"moving", s.scene.moving}};
  if (!s.scene.file.empty()) scene["file"] = s.scene.file;
  return {{"pool_buffers", s.pool_buffers},
          {"consume_ms", s.consume_ms ? vb::json(*s.consume_ms) : vb::json(nullptr)},
          {"sensor", sensor},
          {"frames", s.frames},
          {"scene", scene},
          {"dsp_period_ms", s.dsp_period_ms}};
}

// The command's uapi name, or its number when it has none.
std::string name_of(unsigned int code) {
  const char *name = command_name(code);
  return name ? name : std::to_string(code);
}

// What the bench hears of the board: the calls and the kernel's words (not
// the bus, registers or frames, which the page gets in its own form).
SessionMode live_mode() {
  SessionMode m;
  m.start = false;  // the bench starts capture itself, as a command the page sees
  m.open_ended = true;
  m.record = false;
  m.events = {vb::Ev::load,  vb::Ev::unload, vb::Ev::open, vb::Ev::close,
              vb::Ev::ioctl, vb::Ev::printk, vb::Ev::fault};
  return m;
}

}  // namespace

// ---- EventLog -----------------------------------------------------------------------

void EventLog::publish(std::string kind, const vb::json &data) {
  {
    // Numbering and appending share one lock, so queue order is number order. At most 4096 events
    // stay: publishing event 4097 drops event 1, and a reader asking for events after 0 then gets
    // 2 to 4097.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(Event{++seq_, std::move(kind), data.dump()});
    if (events_.size() > kKeep) events_.pop_front();
  }
  // Every waiter is woken, as several readers may be waiting with different numbers.
  cv_.notify_all();
}

// Returns copies, so the caller holds no lock while sending them. Closing ends the wait but not
// the reading: kept events newer than `seq` are still returned, and a closed log with none gives
// an empty list at once.
std::vector<EventLog::Event> EventLog::after(std::uint64_t seq, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || seq_ > seq; });
  std::vector<Event> out;
  for (const Event &e : events_)
    if (e.seq > seq) out.push_back(e);
  return out;
}

std::uint64_t EventLog::last() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seq_;
}

void EventLog::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool EventLog::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

// ---- FrameFeed ----------------------------------------------------------------------

void FrameFeed::put(std::vector<unsigned char> jpeg) {
  {
    // Only the newest picture is kept. A reader asking for one after 5 when the last is 8 gets 8
    // and never sees 6 or 7. The bytes are shared and constant, so a reader still sending an older
    // picture keeps it alive without a copy.
    std::lock_guard<std::mutex> lock(mu_);
    last_.seq += 1;
    last_.bytes = std::make_shared<const std::vector<unsigned char>>(std::move(jpeg));
  }
  cv_.notify_all();
}

FrameFeed::Jpeg FrameFeed::after(std::uint64_t seq, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || last_.seq > seq; });
  // Unlike the event log, a closed feed gives nothing, even if a newer picture is there. Numbers
  // start at 1, which leaves 0 free to mean none.
  if (last_.seq > seq && !closed_) return last_;
  return Jpeg{};
}

void FrameFeed::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---- Bench --------------------------------------------------------------------------

Bench::Bench(ServeOptions o) : o_(std::move(o)) {}

// The stop flag makes later on_board() calls refuse. It does not wait for run(), which must have
// returned before the bench is destroyed.
Bench::~Bench() {
  stop();
  session_.reset();
}

// The division comes before the conversion, so fractions of a microsecond are dropped. It reads
// the session's machine and so needs a live session_.
double Bench::t_us() const { return static_cast<double>(session_->machine()->board.now() / vb::kUs); }

bool Bench::bring_up(std::string &error) {
  // Kept as the base that set_board() merges into, so it must stay equal to what the machine was
  // configured with.
  board_.settings = board_settings(o_.capture);
  SessionObserver observer;
  observer.event = [this](const vb::json &ev) { publish_trace(ev); };
  observer.frame = [this](const FrameRecord &f, const ::FrameHeader &h, const std::uint8_t *image) {
    take_frame(f, h, image);
  };
  // Only a flag is set here; publish_level() tells the change later, after the event of the
  // command that caused it.
  observer.level = [this](const LevelChange &) { level_changed_ = true; };
  session_ = std::make_unique<CaptureSession>(o_.capture, std::move(observer), live_mode());
  // The second step runs only if the first succeeded. Either failure tears down what was built
  // before the error is handed on.
  if (!session_->set_up() || !session_->bring_up()) {
    session_->tear_down();
    error = session_->result().error;
    return false;
  }
  if (o_.start) {
    // Called directly and not through on_board(): run() is not serving the queue yet, so a queued
    // job would wait forever. A refused start shows as the result in its command event and
    // bring_up() still returns true; automatic exposure is then tried only if the driver says
    // capture is on.
    command(CMOS_START, start_block(o_.capture), "serve", vb::json::object());
    if (o_.capture.ae && session_->machine()->module().state().fSTART == kOn)
      command(CMOS_AE_START, cmos_data{}, "serve", vb::json::object());
  }
  return true;
}

void Bench::publish_trace(const vb::json &ev) {
  // The kind is stored beside the data, so "ev" is taken out of a copy and the session's own
  // object stays as it was.
  vb::json data = ev;
  const std::string kind = data["ev"].get<std::string>();
  data.erase("ev");
  events_.publish(kind, data);
}

void Bench::take_frame(const FrameRecord &f, const ::FrameHeader &h, const std::uint8_t *image) {
  events_.publish("frame", {{"t_us", t_us()},
                            {"n", f.index + 1},
                            {"width", h.width},
                            {"height", h.height},
                            {"frameRate", h.frameRate},
                            {"bitRate", h.bitRate},
                            {"headerSize", h.headerSize},
                            {"timeStamp", h.timeStamp},
                            {"imageSize", h.imageSize},
                            {"luma", f.mean_luma},
                            {"level", f.level}});
  if (frames_.watchers.load() == 0) return;
  // UYVY takes two bytes a pixel, so 640 by 480 needs 614400 bytes. The sizes come from the frame
  // header, so they are checked against the image size before the encoder reads that far. A frame
  // that fails here has had its event but leaves the last picture in place.
  const std::size_t need = static_cast<std::size_t>(h.width) * h.height * 2;
  if (h.width == 0 || h.height == 0 || need > h.imageSize || need > kMaxImageSize) return;
  std::vector<unsigned char> jpeg;
  if (encode_uyvy_jpeg(image, h.width, h.height, jpeg)) frames_.put(std::move(jpeg));
}

// The level event, once the slice or call that changed the level has been told.
void Bench::publish_level() {
  // Several changes before this point give one event, with the level as it is now. The flag needs
  // no lock because only the board thread touches it.
  if (!level_changed_) return;
  level_changed_ = false;
  events_.publish("level", {{"t_us", t_us()},
                            {"level", session_->level()},
                            {"ae", session_->machine()->module().state().fAutoExpSTART == kOn}});
}

void Bench::publish_command(const std::string &source, std::optional<int> fd, unsigned int cmd,
                            const vb::json &arg, int result) {
  vb::json ev = {{"t_us", t_us()}, {"source", source}};
  // Present only for calls made through a program's file descriptor; commands from the page or the
  // bench itself have none.
  if (fd) ev["fd"] = *fd;
  ev["cmd"] = cmd;
  ev["name"] = name_of(cmd);
  ev["arg"] = arg;
  ev["result"] = result;
  events_.publish("command", ev);
}

// For the board thread only. Trace events raised during the driver call are published first, then
// the command with its result, then any level change, so a reader sees cause and effect in that
// order.
int Bench::command(unsigned int cmd, const cmos_data &block, const std::string &source, const vb::json &arg) {
  const int result = session_->command(cmd, block);
  publish_command(source, std::nullopt, cmd, arg, result);
  publish_level();
  return result;
}

// The lock covers only taking a job out, never running it, so other threads can queue requests or
// call stop() meanwhile. A job that throws does not end the loop: its packaged task hands the
// exception to the waiting caller.
void Bench::run_jobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(jobs_mu_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

std::string Bench::run() {
  const vb::Board &board = session_->machine()->board;
  // The two clocks are paired here: virtual time v0 corresponds to wall time wall0, and every due
  // time is measured from that pair.
  auto wall0 = Clock::now();
  vb::Nanos v0 = board.now();
  while (!stop_.load()) {
    run_jobs();
    // The wall time at which the board's present virtual time is due. After 40 slices the board is
    // 40 ms on; if only 35 ms have really passed, it waits up to 5 ms.
    const auto due = wall0 + std::chrono::nanoseconds(board.now() - v0);
    const auto now = Clock::now();
    if (o_.paced && now < due) {
      std::unique_lock<std::mutex> lock(jobs_mu_);
      // A new job or a stop ends the wait early, and the loop then starts over, so commands are
      // served at once and not at the next slice.
      jobs_cv_.wait_until(lock, due, [&] { return !jobs_.empty() || stop_.load(); });
      continue;
    }
    // Being 200 ms late is made up by running slices without waiting. At 300 ms the pair is set
    // afresh, and the lost time is never made up.
    if (o_.paced && now - due > kMaxLag) {
      wall0 = now;
      v0 = board.now();
    }
    session_->stream(kSlice);
    publish_level();
  }
  // stop() sets the flag under the queue's lock and on_board() tests it under the same lock, so
  // nothing can be queued after this drain and no caller is left waiting.
  run_jobs();  // requests queued before the stop still get their answers
  std::string trouble;
  // Capture is stopped through the driver while the device is still open. A failure is noted, but
  // the tear-down goes on.
  if (session_->machine()->module().state().fSTART == kOn) {
    const int stopped = command(CMOS_STOP, cmos_data{}, "serve", vb::json::object());
    if (stopped != 0) trouble += "the stop failed with " + std::to_string(stopped) + "; ";
  }
  session_->tear_down();  // close, unload, the board gone
  const CaptureRecord &r = session_->record();
  for (const std::string &f : r.failures) trouble += f + "; ";
  for (const std::string &f : r.faults) trouble += "board fault: " + f + "; ";
  // Closed only now, because the stop and the tear-down above still publish events.
  events_.close();
  frames_.close();
  // Each part ends in "; ", so the last two characters are cut.
  if (!trouble.empty()) trouble.resize(trouble.size() - 2);
  return trouble;
}

void Bench::stop() {
  {
    // Without the lock the flag could be set just after run() tested it and before it slept, and
    // the wake-up would be lost.
    std::lock_guard<std::mutex> lock(jobs_mu_);
    stop_.store(true);
  }
  jobs_cv_.notify_all();
}

vb::json Bench::ioctl(const vb::json &request, const std::string &source) {
  // All checks run on the caller's thread, so a malformed request costs the board nothing and has
  // no partial effect.
  if (!request.is_object()) throw BadRequest{"expected an object {\"cmd\": ..., \"arg\": {...}}"};
  // Unknown fields are refused, so a misspelt "arg" cannot turn into a command with an all-zero
  // block.
  for (auto it = request.begin(); it != request.end(); ++it)
    if (it.key() != "cmd" && it.key() != "arg") throw BadRequest{it.key() + ": unknown field"};
  if (!request.contains("cmd")) throw BadRequest{"cmd: missing"};
  const vb::json &c = request["cmd"];
  unsigned int code = 0;
  if (c.is_string()) {
    const auto known = command_code(c.get<std::string>());
    if (!known) throw BadRequest{"cmd: unknown command " + c.dump()};
    code = *known;
  } else if (c.is_number_unsigned() && c.get<std::uint64_t>() <= std::numeric_limits<unsigned int>::max()) {
    // A number need not be a known command; any 32-bit code is passed on for the driver to judge.
    code = c.get<unsigned int>();
  } else if (c.is_number_integer() && !c.is_number_unsigned()) {
    throw BadRequest{"cmd: out of range (a command code 0..4294967295), got " + c.dump()};
  } else {
    throw BadRequest{"cmd: expected a command name or code, got " + c.dump()};
  }
  // Zeroed first, so parameter fields the request leaves out reach the driver as 0.
  cmos_data block{};
  vb::json arg = vb::json::object();
  if (request.contains("arg")) {
    arg = request["arg"];
    if (!arg.is_object()) throw BadRequest{"arg: expected an object of parameter block fields"};
    for (auto it = arg.begin(); it != arg.end(); ++it) {
      const vb::DataField *f = vb::data_field(it.key());
      if (!f) throw BadRequest{"arg." + it.key() + ": unknown field of the parameter block"};
      const vb::json &v = it.value();
      // Integers only: 65535 passes, 65536, -1 and 1.0 do not. Unsigned values too large for the
      // signed type turn negative in the conversion and are refused as well.
      if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 0xffff)
        throw BadRequest{"arg." + it.key() + ": out of range (an unsigned 16-bit value 0..65535), got " +
                         v.dump()};
      block.*(f->field) = static_cast<std::uint16_t>(v.get<std::int64_t>());
    }
  }
  // Capturing locals by reference is sound because on_board() does not return before the job is
  // done. A driver error is an ordinary result in the answer, not an exception.
  const int result = on_board([&] { return command(code, block, source, arg); });
  return {{"cmd", code}, {"name", name_of(code)}, {"result", result}};
}

vb::json Bench::state() {
  return on_board([] { return vb::dump_state(); });
}

vb::json Bench::set_board(const vb::json &settings) {
  if (!settings.is_object()) throw BadRequest{"expected an object of board settings"};
  for (const char *field : {"trace", "irq_busy", "chrdev_busy"})
    if (settings.contains(field)) throw BadRequest{std::string(field) + ": not a setting of the live bench"};
  // Both ways of asking for a PNG scene are caught, by file and by pattern. A scene that is not an
  // object passes on to apply_board().
  if (settings.contains("scene") && settings["scene"].is_object() &&
      (settings["scene"].contains("file") ||
       (settings["scene"].contains("pattern") && settings["scene"]["pattern"] == "png")))
    throw BadRequest{"scene.file: a PNG scene is given on the command line (--scene FILE.png)"};
  return on_board([&] {
    // The changes are made on a copy, so a setting refused halfway leaves both board_ and the
    // machine as they were.
    BoardConfig next = board_;
    try {
      apply_board(settings, "board", next);
    } catch (const ScenarioError &e) {
      std::string what = e.what();
      // Drops the seven characters of the "board: " prefix, since the request names its fields
      // without it: "board: frames: bad" becomes "frames: bad".
      if (what.rfind("board: ", 0) == 0) what = what.substr(7);
      throw BadRequest{what};
    }
    board_ = next;
    session_->machine()->configure(board_.settings);
    // The caller and the event both get the full settings after the merge, not just the fields
    // that were sent.
    vb::json now = settings_json(board_.settings);
    events_.publish("board", {{"t_us", t_us()}, {"settings", now}});
    return now;
  });
}

vb::json Bench::board() {
  // board_ has no lock of its own; it is read on the board thread because that is where
  // set_board() changes it.
  return on_board([&] { return settings_json(board_.settings); });
}

vb::json Bench::log() {
  return on_board([&] {
    vb::Machine &m = *session_->machine();
    return vb::json{{"kernel", m.kernel().log()}, {"faults", m.board.faults()}};
  });
}

vb::json Bench::controls() const {
  // Reads only the options, which stay fixed after construction, so it needs no trip to the board
  // thread. The values are therefore those at the start, not the present ones.
  const CaptureOptions &o = o_.capture;
  vb::json c = vb::json::array();
  // "cmd" and "field" use the names ioctl() accepts, so an entry maps straight to a request with
  // that command and one field in "arg".
  auto range = [&](const char *id, const char *label, unsigned int cmd, const char *field, int min, int max,
                   int value) {
    c.push_back({{"id", id},
                 {"label", label},
                 {"kind", "range"},
                 {"min", min},
                 {"max", max},
                 {"cmd", command_name(cmd)},
                 {"field", field},
                 {"value", value}});
  };
  // Buttons, each a command without a field.
  auto buttons = [&](const char *id, const char *label,
                     std::initializer_list<std::pair<const char *, unsigned int>> items) {
    vb::json list = vb::json::array();
    for (const auto &[text, cmd] : items) list.push_back({{"label", text}, {"cmd", command_name(cmd)}});
    c.push_back({{"id", id}, {"label", label}, {"kind", "buttons"}, {"items", list}});
  };
  range("brightness", "Brightness level", CMOS_SET_BRIGHTNESS, "brightLevel", kMinLevel, kMaxLevel,
        o.brightness);
  range("color_r", "Red level", CMOS_SET_COLOR_R, "colorR", kMinLevel, kMaxLevel, o.color_r);
  range("color_g", "Green level", CMOS_SET_COLOR_G, "colorG", kMinLevel, kMaxLevel, o.color_g);
  range("color_b", "Blue level", CMOS_SET_COLOR_B, "colorB", kMinLevel, kMaxLevel, o.color_b);
  range("bitrate", "Bit rate", CMOS_SET_BITRATE, "bitRate", kMinBitRate, kMaxBitRate, o.bitrate);
  c.push_back(
      {{"id", "mains"},
       {"label", "Mains"},
       {"kind", "menu"},
       {"cmd", command_name(CMOS_SET_FLICKER)},
       {"field", "tabSelect"},
       {"items",
        {{{"label", "60 Hz"}, {"value", CMOS_TAB_60HZ}}, {{"label", "50 Hz"}, {"value", CMOS_TAB_50HZ}}}}});
  // Each size is a command of its own, and the same code is also the value for the "resCode"
  // field.
  vb::json sizes = vb::json::array();
  for (const Resolution &r : kResolutions)
    sizes.push_back({{"label", resolution_name(r)}, {"cmd", command_name(r.code)}, {"value", r.code}});
  // Null when the starting width and height match no listed size, and the menu then has a null
  // value.
  const Resolution *started = find_resolution(o.width, o.height);
  c.push_back({{"id", "resolution"},
               {"label", "Resolution"},
               {"kind", "menu"},
               {"field", "resCode"},
               {"value", started ? vb::json(started->code) : vb::json(nullptr)},
               {"items", sizes}});
  buttons("ae", "Automatic exposure", {{"on", CMOS_AE_START}, {"off", CMOS_AE_STOP}});
  buttons("step", "Exposure stepping",
          {{"one level darker", CMOS_ADJEXP_STEP}, {"end stepping", CMOS_ADJEXP_STOP}});
  buttons("capture", "Capture", {{"start", CMOS_START}, {"stop", CMOS_STOP}});
  return c;
}

int Bench::user_open(const std::string &path) {
  // Failures come back as negative error numbers, but after stop() on_board() throws BadRequest
  // with status 503 instead; the other user calls do the same.
  return on_board([&] {
    unsigned int major = 0, minor = 0;
    int fd = 0;
    // Known nodes are opened by path. Otherwise the nine characters of "/dev/cmos" must be
    // followed by one to three digits: "/dev/cmos7" opens minor 7, while "/dev/cmos" and
    // "/dev/cmos1234" give -ENOENT. The digit limit also keeps the number conversion from
    // overflowing.
    if (vb::user::lookup_node(path.c_str(), major, minor)) {
      fd = vb::user::open(path.c_str());
    } else if (path.rfind("/dev/cmos", 0) == 0 && path.size() > 9 && path.size() <= 12 &&
               std::all_of(path.begin() + 9, path.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      // A node made by hand for another minor of the same device: the
      // driver's open answers for it.
      vb::Kernel &k = session_->machine()->kernel();
      const unsigned int n = static_cast<unsigned int>(std::stoul(path.substr(9)));
      fd = k.as_process([&] { return k.open(CMOS_MAJOR, n); });
    } else {
      fd = -ENOENT;
    }
    return fd;
  });
}

int Bench::user_ioctl(int fd, unsigned int cmd, const void *block, std::size_t len) {
  // The call works on a copy, so anything written to it does not reach the caller's block. With a
  // null block `len` is ignored and the call gets a null pointer and size 0.
  std::vector<unsigned char> copy;
  if (block)
    copy.assign(static_cast<const unsigned char *>(block), static_cast<const unsigned char *>(block) + len);
  return on_board([&] {
    const int result = vb::user::ioctl(fd, cmd, block ? copy.data() : nullptr, copy.size());
    vb::json arg = vb::json::object();
    // Only a block of exactly the right size is decoded for the event; a missing one or another
    // size is shown as "unreadable", though the call has been made all the same. The fields are
    // read after the call.
    if (copy.size() == sizeof(cmos_data)) {
      cmos_data d{};
      std::memcpy(&d, copy.data(), sizeof d);
      for (const vb::DataField &f : vb::kDataFields) arg[f.name] = d.*(f.field);
    } else {
      arg = "unreadable";
    }
    publish_command("preload", fd, cmd, arg, result);
    // This path does not go through session_->command(), so the session is told to look at the
    // level here, before publish_level() tests the flag.
    session_->note_level();
    publish_level();
    return result;
  });
}

int Bench::user_close(int fd) {
  // No command event is published for a close; the session's trace covers closes.
  return on_board([&] { return vb::user::close(fd); });
}

}  // namespace cmos_sim
