// What one operation costs on the emulated ARM core, configured as the board
// configures it (the same core model, no exit address, a hook on the return
// address): an ALU instruction, a load and a store to plain memory and to a
// device, a call to a hooked stub, a call and return, and one entry into
// module code. These bound how fast the target object can run a capture:
// every platform call from the object is a call to a hooked stub, and every
// store, and every load that must be checked for alignment, takes the core's
// slow path. bench/report prints them beside the capture's ratio.
#include <benchmark/benchmark.h>

#if CMOS_WITH_ARMCORE
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vboard/arm/pages.h"

namespace {

constexpr std::uint32_t kCode = 0x10000;
constexpr std::uint32_t kRam = 0x20000;
constexpr std::uint32_t kDevice = 0x30000;
constexpr std::uint32_t kStub = 0x40000;
constexpr std::uint32_t kExit = kStub + 0xffc;
constexpr std::uint32_t kSize = 0x1000;

constexpr std::uint32_t kMovPcLr = 0xe1a0f00e;
constexpr std::uint32_t kMovPcR5 = 0xe1a0f005;
constexpr std::uint32_t kSubsR4 = 0xe2544001;  // subs r4, r4, #1
constexpr std::uint32_t kAddR1 = 0xe2811001;   // add r1, r1, #1
constexpr std::uint32_t kLdrR6 = 0xe5960000;   // ldr r0, [r6]
constexpr std::uint32_t kStrR6 = 0xe5860000;   // str r0, [r6]

enum class Op { nothing, alu, load, store, stub_call, call_return };
enum class Where { none, ram, ram_hooked, device };

std::uint32_t branch(std::uint32_t cond_op, std::uint32_t from, std::uint32_t to) {
  return cond_op | (((to - from - 8) >> 2) & 0xffffff);
}

std::uint64_t on_device_read(uc_engine *, std::uint64_t off, unsigned size, void *mem) {
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t *>(mem) + off, size);
  return v;
}
void on_device_write(uc_engine *, std::uint64_t off, unsigned size, std::uint64_t value, void *mem) {
  const auto v = static_cast<std::uint32_t>(value);
  std::memcpy(static_cast<std::uint8_t *>(mem) + off, &v, size);
}
void on_access(uc_engine *, uc_mem_type, std::uint64_t addr, int size, std::int64_t, void *misaligned) {
  if (addr & static_cast<std::uint64_t>(size - 1)) ++*static_cast<int *>(misaligned);
}
void on_stub(uc_engine *uc, std::uint64_t, std::uint32_t, void *) {
  std::uint32_t r0 = 0;  // as a service reads its first argument
  uc_reg_read(uc, UC_ARM_REG_R0, &r0);
}
void on_exit(uc_engine *uc, std::uint64_t, std::uint32_t, void *) { uc_emu_stop(uc); }

// A core running `ops` operations a loop iteration, counted down in r4.
class Probe {
 public:
  static int ops(Op op) {
    return op == Op::nothing ? 0 : op == Op::alu || op == Op::load || op == Op::store ? 8 : 1;
  }

  Probe(Op op, Where where) : code_(kSize), ram_(kSize), device_(kSize), stub_(kSize) {
    uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    int model = UC_CPU_ARM_TI925T;
    uc_ctl_set_cpu_model(uc_, model);
    uc_ctl_exits_enable(uc_);
    uc_ctl_set_exits(uc_, nullptr, 0);
    std::vector<std::uint32_t> c;
    for (int i = 0; i < ops(op); ++i) {
      const auto at = static_cast<std::uint32_t>(kCode + 4 * c.size());
      switch (op) {
        case Op::nothing:
          break;
        case Op::alu:
          c.push_back(kAddR1);
          break;
        case Op::load:
          c.push_back(kLdrR6);
          break;
        case Op::store:
          c.push_back(kStrR6);
          break;
        case Op::stub_call:
          c.push_back(branch(0xeb000000, at, kStub));
          break;
        case Op::call_return:
          c.push_back(0);  // the bl, once the function's place is known
          break;
      }
    }
    c.push_back(kSubsR4);
    c.push_back(branch(0x1a000000, static_cast<std::uint32_t>(kCode + 4 * c.size()), kCode));
    c.push_back(kMovPcR5);
    if (op == Op::call_return) {
      c[0] = branch(0xeb000000, kCode, static_cast<std::uint32_t>(kCode + 4 * c.size()));
      c.push_back(kMovPcLr);
    }
    std::memcpy(code_.data(), c.data(), 4 * c.size());
    std::memcpy(stub_.data(), &kMovPcLr, 4);
    std::memcpy(stub_.data() + (kExit - kStub), &kMovPcLr, 4);
    uc_mem_map_ptr(uc_, kCode, kSize, UC_PROT_READ | UC_PROT_EXEC, code_.data());
    uc_mem_map_ptr(uc_, kRam, kSize, UC_PROT_READ | UC_PROT_WRITE, ram_.data());
    uc_mmio_map(uc_, kDevice, kSize, on_device_read, device_.data(), on_device_write, device_.data());
    uc_mem_map_ptr(uc_, kStub, kSize, UC_PROT_READ | UC_PROT_EXEC, stub_.data());
    uc_hook h = 0;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_stub), nullptr, kStub, kStub);
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_exit), nullptr, kExit, kExit);
    if (where == Where::ram_hooked)
      uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(on_access),
                  &misaligned_, kRam, kRam + kSize - 1);
    r6_ = where == Where::device ? kDevice : kRam;
  }
  ~Probe() { uc_close(uc_); }
  Probe(const Probe &) = delete;
  Probe &operator=(const Probe &) = delete;

  // Runs `iterations` loop iterations in one entry; false when the core failed.
  bool run(std::uint32_t iterations) {
    const std::uint32_t sp = kRam + kSize, exit = kExit;
    uc_reg_write(uc_, UC_ARM_REG_R4, &iterations);
    uc_reg_write(uc_, UC_ARM_REG_R5, &exit);
    uc_reg_write(uc_, UC_ARM_REG_R6, &r6_);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_LR, &exit);
    return uc_emu_start(uc_, kCode, 0, 0, 0) == UC_ERR_OK && misaligned_ == 0;
  }

 private:
  uc_engine *uc_ = nullptr;
  vb::arm::Pages code_, ram_, device_, stub_;
  std::uint32_t r6_ = kRam;
  int misaligned_ = 0;
};

// Host time of one operation: a loop with the operation against the same loop
// with nothing in it, both long enough that the entry does not count; the
// fastest of the iterations counts.
void probe(benchmark::State &state, Op op, Where where) {
  constexpr std::uint32_t kIterations = 20000;
  Probe with(op, where);
  Probe empty(Op::nothing, Where::none);
  double best_with = 1e300, best_empty = 1e300;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ran = with.run(kIterations);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ran || !empty.run(kIterations)) {
      state.SkipWithError("the probe's code failed on the core");
      return;
    }
    const auto t2 = std::chrono::steady_clock::now();
    best_with = std::min(best_with, std::chrono::duration<double, std::nano>(t1 - t0).count());
    best_empty = std::min(best_empty, std::chrono::duration<double, std::nano>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["ns_per_op"] =
      (best_with - best_empty) / (static_cast<double>(kIterations) * Probe::ops(op));
}

void BM_CoreAluInstruction(benchmark::State &s) { probe(s, Op::alu, Where::none); }
void BM_CoreLoadMemory(benchmark::State &s) { probe(s, Op::load, Where::ram); }
void BM_CoreLoadMemoryHooked(benchmark::State &s) { probe(s, Op::load, Where::ram_hooked); }
void BM_CoreStoreMemory(benchmark::State &s) { probe(s, Op::store, Where::ram); }
void BM_CoreLoadDevice(benchmark::State &s) { probe(s, Op::load, Where::device); }
void BM_CoreStoreDevice(benchmark::State &s) { probe(s, Op::store, Where::device); }
void BM_CoreStubCall(benchmark::State &s) { probe(s, Op::stub_call, Where::none); }
void BM_CoreCallReturn(benchmark::State &s) { probe(s, Op::call_return, Where::none); }

// One entry into module code and out again (the board's enter: registers
// set, uc_emu_start, the return address's hook stops the core).
void BM_CoreEntry(benchmark::State &state) {
  Probe p(Op::alu, Where::none);
  for (auto _ : state)
    if (!p.run(1)) {
      state.SkipWithError("the probe's code failed on the core");
      return;
    }
}

BENCHMARK(BM_CoreAluInstruction)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreLoadMemory)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreLoadMemoryHooked)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreStoreMemory)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreLoadDevice)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreStoreDevice)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreStubCall)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreCallReturn)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreEntry);

}  // namespace
#endif
