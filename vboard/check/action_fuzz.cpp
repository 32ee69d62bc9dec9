#include "vboard/check/action_fuzz.h"

#include <algorithm>
#include <vector>

#include "capture/capture.h"
#include "driver/driver.h"
#include "frontend/frontend.h"
#include "vboard/check/rig.h"

namespace vb {

namespace {

constexpr int kOps = 19;

class Input {
 public:
  Input(const std::uint8_t *d, std::size_t n) : d_(d), n_(n) {}
  bool done() const { return i_ >= n_; }
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }

 private:
  const std::uint8_t *d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

class Runner {
 public:
  explicit Runner(const ActionFuzzLimits &limits) : limits_(limits) {
    s_.picture_line_step = limits.picture_line_step;
    configure();
  }

  ActionFuzzResult run(Input &in) {
    ActionFuzzResult res;
    while (!in.done() && res.actions < limits_.max_actions && r_.m.board.now() < budget()) {
      step(in);
      ++res.actions;
      r_.check.settle();
      if (!r_.check.ok()) break;
    }
    res.whole = in.done();
    finish();
    res.violations = r_.check.report();
    res.virtual_s = static_cast<double>(r_.m.board.now()) / 1e9;
    res.deliveries = r_.check.deliveries();
    return res;
  }

 private:
  Nanos budget() const { return static_cast<Nanos>(limits_.max_virtual_s * 1e9); }

  // A missed acknowledge is a 50-jiffy poll loop: a coarse call cost keeps
  // its polls few without changing the jiffy accounting.
  void coarsen() {
    const bool slow_acks = s_.sensor.mode != SensorAckSetting::Mode::always || acks_armed_;
    r_.m.board.call_cost = slow_acks ? 20 * kUs : kUs;
  }

  void configure() {
    r_.m.configure(s_);
    coarsen();
  }

  int file(std::uint8_t b) const { return fds_.empty() ? 3 + b % 2 : fds_[b % fds_.size()]; }

  void step(Input &in) {
    Kernel &k = r_.kernel();
    switch (in.byte() % kOps) {
      case 0:
        r_.m.load();
        break;
      case 1:
        r_.m.unload();
        break;
      case 2: {
        const int fd = k.open(CMOS_MAJOR, in.byte() % 3);
        if (fd >= 0) fds_.push_back(fd);
        break;
      }
      case 3: {
        if (fds_.empty()) break;
        const std::size_t i = in.byte() % fds_.size();
        k.close(fds_[i]);
        fds_.erase(fds_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      case 4: {
        const int fd = file(in.byte());
        // Mostly the codes 0..27 (every command and its neighbours), else any byte.
        const std::uint8_t c = in.byte();
        const unsigned int cmd = c < 224 ? c % 28u : c;
        std::uint8_t block[20];
        for (std::uint8_t &b : block) b = in.byte();
        k.ioctl(fd, cmd, k.user().map(block, sizeof block));
        k.user().unmap_all();
        break;
      }
      case 5: {
        const int fd = file(in.byte());
        const unsigned int cmd = in.byte() % 32;
        const std::size_t len = in.byte() % 21;
        cmos_data d = CheckedBoard::start_block();
        k.ioctl(fd, cmd, len == 0 ? UserMemory::kBadAddress : k.user().map(&d, len));
        k.user().unmap_all();
        break;
      }
      case 6: {
        const int fd = file(in.byte());
        cmos_data d{};
        d.resCode = static_cast<std::uint16_t>(8 + in.byte() % 4);  // 11: refused
        d.brightLevel = static_cast<std::uint16_t>(in.byte() % 66);
        const std::uint8_t c = in.byte();
        d.colorR = static_cast<std::uint16_t>(c % 66);
        d.colorG = static_cast<std::uint16_t>((c * 7) % 66);
        d.colorB = static_cast<std::uint16_t>((c * 13) % 66);
        d.bitRate = static_cast<std::uint16_t>((in.byte() % 6) * 256);
        d.tabSelect = static_cast<std::uint16_t>(in.byte() % 4);
        r_.ioctl(fd, CMOS_START, d);
        break;
      }
      case 7:
        r_.run((in.byte() % 128 + 1) * kMs);
        break;
      case 8:
        irq(in.byte() % 5);
        break;
      case 9: {
        const std::uint8_t mode = in.byte() % 3, n = in.byte();
        s_.sensor.mode = mode == 0   ? SensorAckSetting::Mode::always
                         : mode == 1 ? SensorAckSetting::Mode::never
                                     : SensorAckSetting::Mode::bytes;
        s_.sensor.bytes = n;
        configure();
        break;
      }
      case 10: {
        s_.pool_buffers = in.byte() % 4;
        const std::uint8_t c = in.byte() % 4;
        s_.consume_ms = c == 3 ? std::optional<double>{}
                               : std::optional<double>{c == 0   ? 0.0
                                                       : c == 1 ? 20.0
                                                                : 50.0};
        configure();
        break;
      }
      case 11:
        s_.frames = (in.byte() & 1) != 0;
        configure();
        break;
      case 12: {
        const std::uint8_t w = in.byte() % 4;
        if (w == 3) {
          s_.chrdev_busy = !s_.chrdev_busy;
        } else {
          const unsigned int line = w == 0 ? 4 : w == 1 ? 5 : 11;
          auto &busy = s_.irq_busy;
          auto it = std::find(busy.begin(), busy.end(), line);
          if (it == busy.end())
            busy.push_back(line);
          else
            busy.erase(it);
        }
        configure();
        break;
      }
      case 13: {
        static const char *const patterns[] = {"bars", "gradient", "checker", "grey"};
        s_.scene.light = in.byte() / 64.0;
        const std::uint8_t p = in.byte();
        s_.scene.pattern = patterns[p % 4];
        s_.scene.moving = (p & 4) != 0;
        configure();
        break;
      }
      case 14: {
        const auto kind = static_cast<FailPoint>(in.byte() % FailPoints::kKinds);
        const std::uint64_t n = in.byte() % 64 + 1, count = in.byte() % 4 + 1;
        r_.fail.reset_counts();
        r_.fail.disarm_all();
        r_.fail.arm(kind, n, count);
        acks_armed_ = kind == FailPoint::ack;
        coarsen();
        break;
      }
      case 15: {
        const int fd = file(in.byte());
        r_.ioctl(fd, 8 + in.byte() % 3, cmos_data{});
        break;
      }
      case 16:
        call(in);
        break;
      case 17: {
        // Stop, then start again at once with a drawn size: the soak's restart.
        const int fd = file(in.byte());
        r_.ioctl(fd, CMOS_STOP, cmos_data{});
        r_.ioctl(fd, CMOS_START, CheckedBoard::start_block(static_cast<std::uint16_t>(8 + in.byte() % 3)));
        break;
      }
      case 18: {
        // A board fault in the middle of a capture: a fail point armed, then
        // time passing, then disarmed.
        const auto kind = static_cast<FailPoint>(in.byte() % FailPoints::kKinds);
        r_.fail.reset_counts();
        r_.fail.disarm_all();
        r_.fail.arm(kind, in.byte() % 8 + 1, in.byte() % 4 + 1);
        acks_armed_ = kind == FailPoint::ack;
        coarsen();
        r_.run((in.byte() % 64 + 1) * kMs);
        r_.fail.disarm_all();
        acks_armed_ = false;
        coarsen();
        break;
      }
    }
  }

  // An exported function called by another module, in whatever state the
  // module is. Installing interrupt handlers out of turn is the caller's
  // business to undo: after some interrupts it frees what the call installed
  // while capture was stopped, as that module would.
  void call(Input &in) {
    Kernel &k = r_.kernel();
    if (!k.loaded() || !r_.m.module().host()) return;  // no module to call, or not this host's
    switch (in.byte() % 17) {
      case 0:
        CMOSClearBuffer();
        break;
      case 1:
        SetVCLK();
        break;
      case 2:
        PreviewEnable();
        break;
      case 3:
        PreviewDisable();
        break;
      case 4:
        PrevSetDraft(static_cast<std::int8_t>(in.byte()));
        break;
      case 5:
        OSDInit();
        break;
      case 6:
        OSDSetMainVideo(in.word(), in.word());
        break;
      case 7:
        OSDSetMainVideoPos(in.word(), in.word(), in.word(), in.word());
        break;
      case 8:
        OSDEnable(in.byte());
        break;
      case 9:
        OSDSetZoom(in.byte(), in.byte());
        break;
      case 10:
        OSDSetFrameMode(in.byte(), in.word());
        break;
      case 11:
        CMOSSetVideoData();
        break;
      case 12:
        VDSPSetISR(in.word());
        break;
      case 13:
        VDSPGetISR();
        break;
      case 14:
      case 15: {
        const bool stopped = r_.m.module().state().fSTART != 0;
        const int r = in.byte() & 1 ? CMOSInitIRQ() : CMOSTestBuffer();
        irq(in.byte() % 5);
        r_.m.board.advance((in.byte() % 32 + 1) * kMs);  // not settled: the lines are still the caller's
        if (r == 0 && stopped)
          for (unsigned int line : {4u, 5u, 11u})
            if (k.line(line).requested && !k.line(line).held_by_other) k.free_irq(line, nullptr);
        break;
      }
      case 16:
        // As the start calls it: stopped, nothing armed. The pool set up
        // again under a running capture, or under an armed buffer, would
        // take back a buffer the module still holds.
        if (r_.m.module().state().fSTART != 0 && !r_.m.module().state().pNextFrame) CMOSInitBuffer();
        break;
    }
    r_.m.board.watch();  // as the kernel does when module code returns
  }

  // Raised by "another device": each edge delivered before the next.
  void irq(std::uint8_t which) {
    static const unsigned int lines[5][2] = {{4, 0}, {5, 0}, {11, 0}, {4, 4}, {4, 5}};
    for (unsigned int line : lines[which]) {
      if (line == 0) break;
      r_.kernel().raise(line);
      r_.m.board.advance(0);
    }
  }

  // Every file closed and the module unloaded: what the unload leaves is
  // checked as the run's last settle.
  void finish() {
    r_.fail.disarm_all();
    for (int fd : fds_) r_.kernel().close(fd);
    fds_.clear();
    if (r_.kernel().loaded()) r_.m.unload();
    r_.check.settle();
  }

  ActionFuzzLimits limits_;
  BoardSettings s_;
  CheckedBoard r_;
  std::vector<int> fds_;
  bool acks_armed_ = false;
};

}  // namespace

ActionFuzzResult run_action_fuzz(const std::uint8_t *data, std::size_t size, const ActionFuzzLimits &limits) {
  Input in(data, size);
  Runner runner(limits);
  return runner.run(in);
}

}  // namespace vb
