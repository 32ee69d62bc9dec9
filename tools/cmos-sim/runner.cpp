#include "tools/cmos-sim/runner.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>

#include "tools/cmos-sim/calls.h"
#include "tools/cmos-sim/vcd_hook.h"
#include "vboard/cmosmod/state_json.h"
#include "vboard/machine/machine.h"

namespace cmos_sim {

using vb::Ev;
using vb::json;

namespace {

// Virtual time a `run {"frames": N}` may take before it gives up: far more
// than N frames at the slowest exposure row, so that only a starved pool or
// a stopped sensor reaches it.
constexpr vb::Nanos kFrameRunCapPerFrame = vb::kSec;
constexpr vb::Nanos kFrameRunCapSlack = vb::kSec;
// Steps of virtual time between looks at the frame count.
constexpr vb::Nanos kFrameRunStep = 100 * vb::kUs;

// Each block from offset to value, and under "name" the same blocks and
// offsets with the registers' names (null where a register has none).
json register_banks(const vb::MmioBus &bus) {
  json out = json::object();
  json names = json::object();
  for (const vb::RegisterBank *bank : bus.banks()) {
    json regs = json::object();
    json regnames = json::object();
    for (std::uint16_t off : bank->written()) {
      char key[8];
      std::snprintf(key, sizeof key, "0x%02x", off);
      regs[key] = bank->peek(off);
      const char *name = bank->reg_name(off);
      regnames[key] = name ? json(name) : json(nullptr);
    }
    out[bank->name()] = std::move(regs);
    names[bank->name()] = std::move(regnames);
  }
  out["name"] = std::move(names);
  return out;
}

BoardConfig with_module(BoardConfig config, const RunOptions &options) {
  if (options.module) config.settings.module = *options.module;
  if (!options.object.empty()) config.settings.object = options.object;
  return config;
}

class Runner {
 public:
  Runner(const Scenario &sc, std::ostream &trace, std::ostream &err, const RunOptions &options)
      : sc_(sc), out_(trace), err_(err), config_(with_module(sc.board, options)), m_(config_.settings) {
    m_.board.trace().set_sink([this](const json &line) { write(line); });
    apply_trace();
  }

  int run(const RunOptions &options) {
    VcdHook vcd;
    if (!options.vcd_path.empty()) {
      std::string why = vcd.start(m_, options.vcd_path);
      if (!why.empty()) {
        err_ << "cmos-sim: " << why << "\n";
        return kExitBoard;
      }
    }
    int status = kExitOk;
    // A trace that cannot be written ends the run: nothing after it would be kept.
    for (std::size_t i = 0; i < sc_.steps.size() && status == kExitOk && out_; ++i)
      status = step(sc_.steps[i]);
    out_.flush();
    const std::string vcd_error = vcd.finish();
    if (!out_) {
      err_ << "cmos-sim: cannot write the trace (standard output closed or full)\n";
      status = kExitBoard;
    }
    if (!vcd_error.empty()) {
      err_ << "cmos-sim: " << vcd_error << "\n";
      status = kExitBoard;
    }
    return status;
  }

 private:
  // The user's kinds reach the output; frame events are always produced,
  // because `run {"frames": N}` counts them.
  void apply_trace() {
    vb::Trace &t = m_.board.trace();
    for (int i = 0; i < kEvKinds; ++i) t.set_enabled(static_cast<Ev>(i), config_.trace[i]);
    t.set_enabled(Ev::frame, true);
    t.set_enabled(Ev::expect_failed, true);
  }

  void write(const json &line) {
    const std::string &ev = line["ev"].get_ref<const std::string &>();
    if (ev == "frame") ++frames_;
    auto kind = vb::ev_from_name(ev);
    if (kind && !config_.trace[static_cast<int>(*kind)] && *kind != Ev::expect_failed) return;
    out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  }

  // The exit status the run ends with after this step, kExitOk to go on.
  int step(const Step &s) {
    vb::Kernel &k = m_.kernel();
    if (m_.board.now() > limit_) return spent(s);
    switch (s.kind) {
      case StepKind::load:
        result_ = m_.load();
        break;
      case StepKind::unload:
        result_ = m_.unload();
        break;
      case StepKind::open: {
        int fd = k.open(CMOS_MAJOR, s.minor);
        result_ = fd >= 0 ? 0 : fd;
        break;
      }
      case StepKind::close:
        result_ = k.close(s.fd);
        break;
      case StepKind::ioctl: {
        unsigned long addr = s.bad_arg ? vb::UserMemory::kBadAddress : k.user().map(&s.arg, sizeof s.arg);
        result_ = k.ioctl(s.fd, s.cmd, addr);
        k.user().unmap_all();  // the block lives for the call, as a caller's buffer on the stack
        break;
      }
      case StepKind::run:
        if (!run(s)) return spent(s);
        break;
      case StepKind::irq:
        k.raise(s.line);
        m_.board.advance(0);
        break;
      case StepKind::call:
        call(s);
        break;
      case StepKind::set:
        apply_board(s.set, s.where(), config_);
        m_.configure(config_.settings);
        apply_trace();
        break;
      case StepKind::peek:
        peek(s.peek);
        break;
      case StepKind::expect:
        return expect(s) ? kExitOk : kExitExpect;
    }
    return kExitOk;
  }

  // The scenario's virtual time is spent: the run ends at this step.
  int spent(const Step &s) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", config_.max_virtual_s);
    err_ << "cmos-sim: " << s.where() << ": the scenario's virtual time limit of " << limit
         << " s is spent; stopping\n";
    return kExitBoard;
  }

  // False when the step was cut short by the scenario's virtual time limit.
  bool run(const Step &s) {
    const vb::Nanos left = limit_ - std::min(limit_, m_.board.now());
    if (s.ms) {
      const auto dt = static_cast<vb::Nanos>(std::llround(*s.ms * vb::kMs));
      m_.board.advance(std::min(dt, left));
      return dt <= left;
    }
    const std::uint64_t want = frames_ + *s.frames;
    const vb::Nanos start = m_.board.now();
    const vb::Nanos cap = *s.frames * kFrameRunCapPerFrame + kFrameRunCapSlack;
    const vb::Nanos until = std::min(cap, left);
    while (frames_ < want && m_.board.now() - start < until)
      m_.board.advance(std::min(kFrameRunStep, until - (m_.board.now() - start)));
    if (frames_ < want && until < cap) return false;
    if (frames_ < want) {
      err_ << "cmos-sim: " << s.where() << ": " << (*s.frames - (want - frames_)) << " of " << *s.frames
           << " frames delivered in " << cap / vb::kMs << " ms of virtual time; going on\n";
    }
    return true;
  }

  void call(const Step &s) {
    const ExportedFn *fn = find_exported(s.fn);
    result_ = fn->invoke_on(m_.module(), s.args);
    m_.board.watch();  // as the kernel does when module code returns
    m_.board.emit(Ev::call, {{"fn", fn->name}, {"result", result_}});
  }

  void peek(Peek what) {
    switch (what) {
      case Peek::state:
        m_.board.emit(Ev::state, vb::dump_state(m_.module()));
        break;
      case Peek::regs:
        m_.board.emit(Ev::regs, register_banks(m_.board.mmio()));
        break;
      case Peek::sensor: {
        m_.board.emit(Ev::sensor, m_.sensor_dump());
        break;
      }
    }
  }

  bool expect(const Step &s) {
    json state;
    for (const auto &[key, want] : s.expects) {
      json got;
      if (key == "result") {
        got = result_;
      } else {
        if (state.is_null()) state = vb::dump_state(m_.module());
        const json *at = vb::state_at(state, std::string_view(key).substr(6));
        got = at ? *at : json(nullptr);
      }
      if (got != want) {
        m_.board.emit(Ev::expect_failed,
                      {{"step", s.number}, {"key", key}, {"expected", want}, {"actual", got}});
        err_ << "cmos-sim: " << s.where() << ": " << key << " is " << got.dump() << ", expected "
             << want.dump() << "\n";
        out_.flush();
        return false;
      }
    }
    return true;
  }

  const Scenario &sc_;
  std::ostream &out_;
  std::ostream &err_;
  BoardConfig config_;
  const vb::Nanos limit_ = static_cast<vb::Nanos>(std::llround(config_.max_virtual_s * 1e9));
  vb::Machine m_;
  json result_;  // of the last step that has one
  std::uint64_t frames_ = 0;
};

}  // namespace

int run_scenario(const Scenario &scenario, std::ostream &trace, std::ostream &err,
                 const RunOptions &options) {
  try {
    Runner r(scenario, trace, err, options);
    return r.run(options);
  } catch (const ScenarioError &e) {
    err << "cmos-sim: " << e.what() << "\n";
    return kExitScenario;
  } catch (const vb::CpuFault &e) {
    trace.flush();
    err << "cmos-sim: " << e.what() << "\n";
    return kExitCpuFault;
  } catch (const std::exception &e) {
    err << "cmos-sim: the board stopped: " << e.what() << "\n";
    return kExitBoard;
  }
}

int run_scenario(std::istream &in, std::ostream &trace, std::ostream &err, const RunOptions &options) {
  Scenario sc;
  try {
    // Read up to one byte past the cap, which shows the text is too long.
    std::string text;
    char chunk[65536];
    while (text.size() <= kMaxScenarioBytes && in.read(chunk, sizeof chunk).gcount() > 0)
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw ScenarioError("scenario: cannot read it");
    if (text.size() > kMaxScenarioBytes)
      throw ScenarioError("scenario: longer than " + std::to_string(kMaxScenarioBytes) + " bytes");
    sc = parse_scenario(std::string_view(text));
  } catch (const ScenarioError &e) {
    err << "cmos-sim: " << e.what() << "\n";
    return kExitScenario;
  } catch (const std::exception &e) {  // a read error the stream reports by throwing
    err << "cmos-sim: scenario: cannot read it: " << e.what() << "\n";
    return kExitScenario;
  }
  return run_scenario(sc, trace, err, options);
}

int run_scenario_file(const std::string &path, std::ostream &trace, std::ostream &err,
                      const RunOptions &options) {
  if (path == "-") return run_scenario(std::cin, trace, err, options);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    err << "cmos-sim: cannot read " << path << ": a directory\n";
    return kExitScenario;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err << "cmos-sim: cannot read " << path << "\n";
    return kExitScenario;
  }
  return run_scenario(in, trace, err, options);
}

}  // namespace cmos_sim
