/*
 * Checks the module's record, the frame pool and the kernel's tables against each other and
 * records each breach as text, letting the run go on. A board watch drives check_point and the
 * pool's deliveries drive delivered, while settle is called from outside and adds the checks that
 * hold only between actions. Some rules apply only once a value has first been set, which sticky
 * flags remember. track_load drops those flags on the step from unloaded to loaded, so a reload is
 * noticed only if a check ran while the module was unloaded.
 */
#include "vboard/check/invariants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture/capture.h"
#include "driver/params.h"
#include "driver/state.h"
#include "uapi/cmos.h"
#include "vboard/machine/machine.h"

namespace vb {

namespace {

bool is_flag(std::int32_t f) { return f == kOff || f == kOn; }

// Goes by the list link, not the expiry time, so a zeroed timer counts as not pending.
bool timer_pending(const struct timer_list &t) { return t.list.next != nullptr; }

// One of the module's resolutions, with its image size.
bool is_resolution(std::uint32_t w, std::uint32_t h, std::uint32_t size) {
  // All three values must come from the same row; the width of one with the image size of another
  // fails.
  return std::ranges::any_of(kResolutions, [&](const Resolution &r) {
    return w == r.width && h == r.height && size == r.imageSize;
  });
}

std::string hex(const void *p) {
  char b[24];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

}  // namespace

// Faults already on the board are taken as the baseline and not reported. The subscriptions are
// made last, when the members their callbacks use exist.
InvariantChecker::InvariantChecker(Machine &m)
    : m_(m),
      faults_seen_(m_.board.faults().size()),
      was_loaded_(m_.kernel().loaded()),
      watch_(m_.board.add_watch([this] { check_point(); })),
      delivery_(m_.pool.on_deliver(
          [this](int buf, const FrameHeader &h, const std::uint8_t *) { delivered(buf, h); })) {}

InvariantChecker::~InvariantChecker() = default;

void InvariantChecker::violate(const std::string &what) {
  if (reporting_) return;
  reporting_ = true;
  char at[48];
  std::snprintf(at, sizeof at, "t=%.3f ms: ", static_cast<double>(m_.board.now()) / kMs);
  // Capped, since a rule broken at every delivery point would otherwise grow the list for the
  // whole run; later breaches are dropped uncounted.
  if (violations_.size() < 1000) violations_.push_back(at + what);
  reporting_ = false;
}

std::string InvariantChecker::report() const {
  std::string out;
  for (std::size_t i = 0; i < violations_.size() && i < 20; ++i) out += violations_[i] + "\n";
  // With 25 violations this prints 20 lines and then "... 5 more".
  if (violations_.size() > 20) out += "... " + std::to_string(violations_.size() - 20) + " more\n";
  return out;
}

// A fresh load places the module's record afresh: levels and the clock
// start again.
void InvariantChecker::track_load() {
  const bool loaded = m_.kernel().loaded();
  if (loaded && !was_loaded_) {
    bright_set_ = ae_set_ = size_set_ = have_ts_ = pool_owned_ = false;
    last_ts_ = 0;
    // Snapshot of the buffers already taken when the load is noticed. check_pool does not call
    // these lost until it has seen them held by the module or out of the taken state.
    stale_.assign(static_cast<std::size_t>(m_.pool.buffers()), false);
    for (int b = 0; b < m_.pool.buffers(); ++b)
      stale_[static_cast<std::size_t>(b)] = m_.pool.state(b) == FramePool::State::taken;
  }
  was_loaded_ = loaded;
}

void InvariantChecker::check_point() {
  ++checks_;
  const auto &faults = m_.board.faults();
  // faults_seen_ is a cursor into a list that only grows, so each fault is reported once. This
  // comes before the loaded test so that faults also count while the module is gone.
  for (; faults_seen_ < faults.size(); ++faults_seen_) violate("board fault: " + faults[faults_seen_]);
  track_load();
  if (!m_.kernel().loaded()) return;
  const CmosState &st = m_.module().state();

  if (!is_flag(st.fSTART)) violate("fSTART holds " + std::to_string(st.fSTART));
  if (!is_flag(st.fAutoExpSTART)) violate("fAutoExpSTART holds " + std::to_string(st.fAutoExpSTART));
  if (!is_flag(st.fAdjustExpSTART)) violate("fAdjustExpSTART holds " + std::to_string(st.fAdjustExpSTART));
  if (!is_flag(st.fCommitSTART)) violate("fCommitSTART holds " + std::to_string(st.fCommitSTART));
  if (!IsLevel(st.AdjExpLevel)) violate("AdjExpLevel holds " + std::to_string(st.AdjExpLevel));

  // Stays set when pCurFrame goes back to null, so a buffer dropped by clearing the pointer can
  // still be found lost.
  if (st.pCurFrame) pool_owned_ = true;
  const std::uint16_t bright = st.sVideoInfo.brightLevel;
  if (bright != 0) bright_set_ = true;
  // For the readings 0, 0, 32, 0 the first two are skipped, and the last is put to IsLevel because
  // 32 has set the flag.
  if (bright_set_ && !IsLevel(bright)) violate("sVideoInfo.brightLevel holds " + std::to_string(bright));
  const VideoInfo &v = st.sVideoInfo;
  // One non-zero member is enough, so a partly written size already counts as set.
  if (v.width != 0 || v.height != 0 || v.imageSize != 0) size_set_ = true;
  const std::uint16_t ae = st.sVideoInfo.aeLevel;
  if (ae != 0) ae_set_ = true;
  if (ae_set_ && !IsLevel(ae)) violate("sVideoInfo.aeLevel holds " + std::to_string(ae));
}

// check_point goes first because it brings the load state, pool_owned_ and the stale marks up to
// date for the checks below.
void InvariantChecker::settle() {
  check_point();
  if (!m_.kernel().loaded()) {
    check_unloaded();
    return;
  }
  const CmosState &st = m_.module().state();
  // An open unit is legal in the middle of a command, so check_point only tests that the flag
  // holds one of its two values.
  if (st.fCommitSTART != kOff) violate("a sensor commit unit is open between actions");
  check_pool();
  check_lines_and_timers();
}

void InvariantChecker::check_pool() {
  const FramePool &pool = m_.pool;
  const CmosState &st = m_.module().state();
  FrameHeader *cur = st.pCurFrame;
  FrameHeader *next = st.pNextFrame;
  // Both a null pointer and one outside the pool end up negative, so neither matches a buffer
  // number in the loop below.
  const int ci = cur ? pool.index_of(cur) : -1;
  const int ni = next ? pool.index_of(next) : -1;
  if (cur && ci < 0) violate("pCurFrame " + hex(cur) + " is no pool buffer");
  if (next && ni < 0) violate("pNextFrame " + hex(next) + " is no pool buffer");
  if (cur && next && cur == next) violate("pCurFrame and pNextFrame are the same buffer");
  if (cur && st.pImage != CMOSCapAddr(cur))
    violate("pImage " + std::to_string(st.pImage) + " is not pCurFrame's capture address");

  // Gives every buffer an entry even when the checker was made with the module already loaded and
  // track_load took no snapshot.
  stale_.resize(static_cast<std::size_t>(pool.buffers()), false);
  for (int b = 0; b < pool.buffers(); ++b) {
    const bool held = b == ci || b == ni;
    const FramePool::State s = pool.state(b);
    // Taken before the load and not handed back since: the next set-up frees it.
    std::vector<bool>::reference stale = stale_[static_cast<std::size_t>(b)];
    // Cleared before the tests and not set again until the next load. If buffer 2 was taken before
    // the load it is spared, but once seen free here and later taken with no pointer to it, it is
    // reported lost.
    if (s != FramePool::State::taken || held) stale = false;
    if (held && s != FramePool::State::taken)
      violate("buffer " + std::to_string(b) + " is held by the module but " +
              (s == FramePool::State::free ? "free" : "delivered") + " in the pool");
    if (!held && s == FramePool::State::taken && pool_owned_ && !stale)
      violate("buffer " + std::to_string(b) +
              " is taken from the pool but the module holds it nowhere (lost)");
  }
}

void InvariantChecker::check_lines_and_timers() {
  const Kernel &k = m_.kernel();
  CmosModule &module = m_.module();
  const CmosState &st = module.state();
  if (timer_pending(st.i2c_timer)) violate("the I2C time-out timer is pending between actions");
  // Fails both ways: a timer left running with the loop off, and a loop that is on with no timer
  // to drive it.
  if (timer_pending(st.autoexp_timer) != (st.fAutoExpSTART == kOn))
    violate(std::string("the exposure timer is ") + (timer_pending(st.autoexp_timer) ? "" : "not ") +
            "pending with automatic exposure " + (st.fAutoExpSTART == kOn ? "on" : "off"));

  struct Want {
    unsigned int line;
    const char *handler;
  };
  for (const Want &w : {Want{kIrqFrameStart, "cmos_interrupt1"}, Want{kIrqFrameDone, "cmos_interrupt2"},
                        Want{kIrqDsp, "dsp_interrupt"}}) {
    const Kernel::IrqLine &l = k.line(w.line);
    // Both addresses come from the module, so they compare equal whichever build runs, even if the
    // kernel stores something else for the line.
    if (st.fSTART == kOn && (!l.requested || module.handler_on(w.line) != module.address_of(w.handler)))
      violate("running, but line " + std::to_string(w.line) + " does not carry its running handler");
    // Any handler on one of the three lines is a breach here, not just the running one.
    if (st.fSTART == kOff && l.requested)
      violate("stopped, but the module holds line " + std::to_string(w.line) + " (" + l.name + ")");
  }
}

// Looks for leftovers from two sides: the kernel's own tables, and the links in the module's
// timers, which are read from its record after the unload.
void InvariantChecker::check_unloaded() {
  const Kernel &k = m_.kernel();
  for (unsigned int irq = 0; irq < static_cast<unsigned int>(Kernel::kMaxIrq); ++irq)
    if (k.line(irq).requested) violate("unloaded, but line " + std::to_string(irq) + " has a handler");
  if (!k.pending_timers().empty()) violate("unloaded, but a timer is pending");
  const CmosState &st = m_.module().state();
  if (timer_pending(st.i2c_timer) || timer_pending(st.autoexp_timer))
    violate("unloaded, but a timer of the module is linked");
  // With chrdev_busy set, a registration under this major number is expected and not held against
  // the module.
  if (k.chrdev_registered(CMOS_MAJOR) && !m_.settings().chrdev_busy)
    violate("unloaded, but the device \"cmos\" is registered");
  if (k.open_files() != 0) violate("unloaded, but " + std::to_string(k.open_files()) + " files are open");
}

void InvariantChecker::delivered(int buf, const FrameHeader &h) {
  ++deliveries_;
  const std::string b = "frame in buffer " + std::to_string(buf) + ": ";
  // Before any start stored a size (handlers installed by another module
  // out of turn) the header carries the zero size in force.
  if (size_set_ && !is_resolution(h.width, h.height, h.imageSize))
    violate(b + "header carries " + std::to_string(h.width) + "x" + std::to_string(h.height) +
            " with imageSize " + std::to_string(h.imageSize));
  const VideoInfo &v = m_.module().state().sVideoInfo;
  // Compares with sVideoInfo as it stands at delivery, so the rule relies on no setting changing
  // between stamping and delivery.
  if (h.width != v.width || h.height != v.height || h.imageSize != v.imageSize ||
      h.frameRate != v.frameRate || h.bitRate != v.bitRate)
    violate(b + "header differs from the settings in force when it was stamped");
  // Equal timestamps pass. The last value is replaced even after a breach, so 50, 40, 45 gives one
  // violation, not two.
  if (have_ts_ && h.timeStamp < last_ts_)
    violate(b + "timestamp " + std::to_string(h.timeStamp) + " runs backwards from " +
            std::to_string(last_ts_));
  have_ts_ = true;
  last_ts_ = h.timeStamp;
  // The start of timer 1 is the zero of this clock, so there is nothing to compare with while it
  // is stopped. The board's time keeps its fraction: 40.6 ms against a stamp of 40 is 0.6 off and
  // passes a tolerance of 1.
  if (clock_tolerance_ms >= 0 && m_.timer1.running()) {
    const double board_ms = static_cast<double>(m_.board.now() - m_.timer1.started_at()) / kMs;
    if (std::fabs(board_ms - h.timeStamp) > clock_tolerance_ms)
      violate(b + "timestamp " + std::to_string(h.timeStamp) + " ms is off the board's clock (" +
              std::to_string(board_ms) + " ms)");
  }
}

}  // namespace vb
