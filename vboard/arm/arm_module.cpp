#include "vboard/arm/arm_module.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <type_traits>

#include "board/gio_services.h"
#include "board/pool_services.h"
#include "kernel_api/io.h"
#include "kernel_api/kernel.h"
#include "vboard/arm/pages.h"
#include "vboard/arm/state_layout.h"
#include "vboard/core/board.h"
#include "vboard/core/memory.h"
#include "vboard/kernel/kernel.h"

namespace vb::arm {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the core's memory is the host's, little-endian");

namespace {

constexpr std::uint32_t kRet = 0xe1a0f00e;  // mov pc, lr
constexpr std::uint32_t kFrameMapEnd =
    (kDspWordAddr + 4 + kPage - 1) / kPage * kPage;  // frame memory and the DSP word
constexpr std::uint32_t kCorePage = 0x400;           // Unicorn's page for ARMv4: the unit of a mapping
constexpr std::uint32_t kModeSvc = 0x13;             // the kernel's processor mode
constexpr std::uint32_t kCpsrI = 0x80;               // IRQ masked
constexpr std::uint32_t kCpsrF = 0x40;               // FIQ masked (never used)
constexpr std::uint32_t kExcpUndef = 1;              // Unicorn's exception numbers
constexpr std::uint32_t kExcpSwi = 2;
constexpr std::uint32_t kExcpPrefetchAbort = 3;
constexpr std::uint32_t kExcpDataAbort = 4;

int context_index(Ctx c) {
  switch (c) {
    case Ctx::Process:
      return 0;
    case Ctx::Timer:
      return 1;
    case Ctx::HardIrq:
      return 2;
  }
  return 0;
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// An engine of the core. Opening one and setting up its CPU model costs
// milliseconds (the model's registers, the code cache), more than a short
// capture takes on the board: an engine a module leaves in good order is
// kept for the next one, its memory unmapped and its hooks removed; its
// translated code is kept for a module whose code is the same.
class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  uc_engine *uc() const { return uc_; }
  void hook(int type, void *callback, void *user, std::uint64_t begin, std::uint64_t end);
  // After a CPU fault the engine is closed, not kept.
  void spoil() { keep_ = false; }
  // The image code its translated blocks were made from; without it they
  // are dropped when the engine is put aside.
  const std::vector<std::uint8_t> &code() const { return code_; }
  void keep_code(std::vector<std::uint8_t> code) { code_ = std::move(code); }

 private:
  uc_engine *uc_ = nullptr;
  std::vector<uc_hook> hooks_;
  std::vector<std::uint8_t> code_;
  bool keep_ = true;
};

struct SpareEngine {
  uc_engine *uc;
  std::vector<std::uint8_t> code;
};

std::vector<SpareEngine> &spare_engines() {
  struct Spare {
    std::vector<SpareEngine> engines;
    ~Spare() {
      for (const SpareEngine &e : engines) uc_close(e.uc);
    }
  };
  static Spare spare;
  return spare.engines;
}

Engine::Engine() {
  auto &spare = spare_engines();
  if (!spare.empty()) {
    uc_ = spare.back().uc;
    code_ = std::move(spare.back().code);
    spare.pop_back();
    const std::uint32_t zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) uc_reg_write(uc_, r, &zero);
    uc_reg_write(uc_, UC_ARM_REG_LR, &zero);
    return;
  }
  if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK)
    throw std::runtime_error("arm core: Unicorn cannot open an ARM core");
  int model = UC_CPU_ARM_TI925T;
  uc_ctl_set_cpu_model(uc_, model);
  // No exit address: module code runs until the return address's hook stops
  // it (an exit address would be translated anew at every return), and a
  // jump anywhere else is never taken for a return.
  uc_ctl_exits_enable(uc_);
  uc_ctl_set_exits(uc_, nullptr, 0);
  // Frame memory is the board's host memory at the same fixed addresses on
  // every board: mapped once, kept across modules.
  if (uc_mem_map_ptr(uc_, kFrameMemBase, kFrameMapEnd - kFrameMemBase, UC_PROT_READ | UC_PROT_WRITE,
                     reinterpret_cast<void *>(static_cast<std::uintptr_t>(kFrameMemBase))) != UC_ERR_OK) {
    uc_close(uc_);
    throw std::runtime_error("arm core: cannot map frame memory");
  }
}

Engine::~Engine() {
  if (!uc_) return;
  uc_mem_region *regions = nullptr;
  std::uint32_t n = 0;
  if (keep_ && uc_mem_regions(uc_, &regions, &n) == UC_ERR_OK) {
    for (uc_hook h : hooks_) uc_hook_del(uc_, h);
    // Unicorn keeps translated blocks across an unmap: without the code
    // they were made from, the next module could run them for its own.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (regions[i].begin == kFrameMemBase) continue;
      if (code_.empty() && (regions[i].perms & UC_PROT_EXEC))
        uc_ctl_remove_cache(uc_, regions[i].begin, regions[i].end + 1);
      uc_mem_unmap(uc_, regions[i].begin, regions[i].end - regions[i].begin + 1);
    }
    uc_free(regions);
    spare_engines().push_back({uc_, std::move(code_)});
    return;
  }
  uc_close(uc_);
}

void Engine::hook(int type, void *callback, void *user, std::uint64_t begin, std::uint64_t end) {
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, type, callback, user, begin, end) != UC_ERR_OK)
    throw std::runtime_error("arm core: Unicorn cannot add a hook");
  hooks_.push_back(h);
}

class ArmModule;
ArmModule *g_arm = nullptr;  // the module the kernel's entries reach (one board at a time)
CoreTraffic g_traffic;

// One call of a service from the object: its APCS arguments and result.
class Call {
 public:
  Call(ArmModule &m, uc_engine *uc) : m_(m), uc_(uc) {}
  std::uint32_t arg(int i) const;
  void ret(std::uint32_t v) const { uc_reg_write(uc_, UC_ARM_REG_R0, &v); }
  ArmModule &m() const { return m_; }

 private:
  ArmModule &m_;
  uc_engine *uc_;
};

struct Service {
  const char *name;
  void (*fn)(const Call &);
};

const std::vector<Service> &services();

class ArmModule final : public CmosModule {
 public:
  ArmModule(Board &board, LinkedModule linked);
  ~ArmModule() override;

  const ModuleImage &image() const override { return image_; }
  // Read out of emulated memory again only when the record may have moved:
  // module code has run, or the board wrote into it, since the last read.
  // While module code is running (a service asking), always read afresh.
  const CmosState &state() override {
    if (state_stale_ || depth_ != 0) {
      state_ = read_cmos_state(host(cmos_, cmos_off::size));
      state_stale_ = depth_ != 0;
    }
    return state_;
  }
  std::uintptr_t address_of(std::string_view symbol) const override {
    auto it = linked_.symbols.find(symbol);
    return it == linked_.symbols.end() ? 0 : it->second;
  }
  std::uintptr_t handler_on(unsigned int irq) const override {
    if (irq >= handlers_.size() || !kernel_.line(irq).requested) return 0;
    return handlers_[irq];
  }
  bool host() const override { return false; }
  std::uint32_t call(std::string_view symbol, const std::vector<std::uint32_t> &args) override {
    const std::uintptr_t at = address_of(symbol);
    if (!at) throw std::runtime_error("the object defines no " + std::string(symbol));
    return enter(static_cast<std::uint32_t>(at), args);
  }

  // ---- memory ---------------------------------------------------------------
  // Host memory behind [addr, addr + len) of the core's map, or nullptr when
  // the range is not wholly inside one writable region.
  std::uint8_t *host(std::uint32_t addr, std::uint32_t len) const;
  std::string c_string(std::uint32_t addr) const;
  std::uint32_t word(std::uint32_t addr) const {
    std::uint32_t v = 0;
    if (const std::uint8_t *p = host(addr, 4)) std::memcpy(&v, p, 4);
    return v;
  }
  void set_word(std::uint32_t addr, std::uint32_t v) {
    state_stale_ = true;
    if (std::uint8_t *p = host(addr, 4)) std::memcpy(p, &v, 4);
  }
  // A service was handed memory it cannot reach: the kernel would oops.
  void bad_pointer(const char *service, std::uint32_t addr);

  // ---- the kernel's side of the object's structures --------------------------
  struct file_operations *proxy_fops(unsigned int major, std::uint32_t fops);
  struct timer_list *shadow(std::uint32_t timer);
  void timer_linked_out(std::uint32_t timer);
  void note_handler(unsigned int irq, std::uint32_t handler) { handlers_.at(irq) = handler; }

  // Entries the kernel calls (C linkage thunks reach these).
  int file_op(std::uint32_t offset, struct inode *inode, std::vector<std::uint32_t> more = {});
  void run_handler(int irq, void *dev_id);
  void run_timer(std::uint32_t timer);

  void count_instructions();
  EntryCounts instruction_counts() const;

  // Before and after each platform call from module code.
  void sync_in();
  void sync_out() {
    const auto j = static_cast<std::uint32_t>(jiffies);
    std::memcpy(kernel_mem_.data() + (kJiffiesAddr - kKernelBase), &j, 4);
  }
  bool halted() const { return halted_; }
  void stop_if_halted(uc_engine *uc) {
    if (halted_) uc_emu_stop(uc);
  }
  Board &board() { return board_; }

 private:
  // The image's code, as far as the core maps it executable (whole pages).
  std::uint32_t code_size() const { return code_size_; }
  std::vector<std::uint8_t> code() const {
    std::vector<std::uint8_t> c(code_size(), 0);
    std::memcpy(c.data(), linked_.image.data(), std::min<std::size_t>(c.size(), linked_.image.size()));
    return c;
  }
  void map_all(uc_engine *uc);
  void hook_all(Engine &e);
  void place();
  std::uint32_t enter(std::uint32_t addr, const std::vector<std::uint32_t> &args);
  void fault(uc_engine *uc, const std::string &what, std::optional<std::uint32_t> addr);
  std::string symbol_at(std::uint32_t pc) const;

  static void on_intr(uc_engine *uc, std::uint32_t intno, void *user);
  static void on_return(uc_engine *uc, std::uint64_t, std::uint32_t, void *) { uc_emu_stop(uc); }
  static void on_count(uc_engine *, std::uint64_t, std::uint32_t, void *executed) {
    ++*static_cast<std::uint64_t *>(executed);
  }
  static void on_stub(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *user);
  static void on_msr(uc_engine *uc, std::uint64_t addr, std::uint32_t size, void *user);
  static void on_access(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int size, std::int64_t value,
                        void *user);
  static bool on_bad_mem(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int size, std::int64_t value,
                         void *user);
  static std::uint64_t on_data_read(uc_engine *, std::uint64_t off, unsigned size, void *mem) {
    ++g_traffic.device_loads;
    std::uint32_t v = 0;
    std::memcpy(&v, static_cast<const std::uint8_t *>(mem) + off, size);
    return v;
  }
  static void on_data_write(uc_engine *, std::uint64_t off, unsigned size, std::uint64_t value, void *mem) {
    ++g_traffic.device_stores;
    const auto v = static_cast<std::uint32_t>(value);
    std::memcpy(static_cast<std::uint8_t *>(mem) + off, &v, size);
  }
  static std::uint64_t on_reg_read(uc_engine *uc, std::uint64_t off, unsigned size, void *user);
  static void on_reg_write(uc_engine *uc, std::uint64_t off, unsigned size, std::uint64_t value, void *user);

  Board &board_;
  Kernel &kernel_;
  LinkedModule linked_;
  std::uint32_t cmos_ = 0;  // the record's address
  Pages image_mem_;
  std::uint32_t code_size_;  // bytes of the image the core maps as code (whole pages)
  Pages stub_mem_;
  Pages kernel_mem_;
  Pages stack_mem_;
  std::array<Engine, 3> cores_;
  // Instruction counting (off until asked for): instructions each core has
  // executed in the object's code, and the counts by the entry called.
  bool counting_ = false;
  std::array<std::uint64_t, 3> executed_{};
  std::map<std::uint32_t, EntryCount> by_entry_;
  std::array<bool, 3> busy_{};
  int depth_ = 0;
  bool halted_ = false;
  std::string fault_text_;
  std::optional<std::uint32_t> bad_addr_;
  std::vector<std::uint32_t> msr_at_;

  struct module self_ {
    "cmos", 0
  };
  ModuleImage image_;
  CmosState state_;
  bool state_stale_ = true;
  std::map<unsigned int, std::pair<std::uint32_t, std::unique_ptr<struct file_operations>>> fops_;
  std::map<std::uint32_t, std::unique_ptr<struct timer_list>> shadows_;
  struct Followed {
    const std::uint8_t *expires;  // the object's (nullptr: outside its memory, read as 0)
    struct timer_list *timer;
  };
  std::vector<Followed> followed_;  // each shadow's expiry, read at every platform call
  std::vector<std::uint32_t> handlers_ = std::vector<std::uint32_t>(Kernel::kMaxIrq, 0);
  std::map<const struct inode *, std::uint32_t> files_;  // the kernel's inode -> the object's slot
  std::vector<bool> slot_used_ = std::vector<bool>(kFileSlots, false);
};

std::uint32_t Call::arg(int i) const {
  std::uint32_t v = 0;
  if (i < 4) {
    uc_reg_read(uc_, UC_ARM_REG_R0 + i, &v);
    return v;
  }
  std::uint32_t sp = 0;
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  return m_.word(sp + 4 * static_cast<std::uint32_t>(i - 4));
}

// ---- setting up --------------------------------------------------------------------

ArmModule::ArmModule(Board &board, LinkedModule linked)
    : board_(board),
      kernel_(board.kernel()),
      linked_(std::move(linked)),
      image_mem_(std::max<std::size_t>(linked_.image.size(), 1)),
      code_size_(
          std::min<std::uint32_t>((linked_.code_end - kImageBase + kCorePage - 1) / kCorePage * kCorePage,
                                  static_cast<std::uint32_t>(image_mem_.size()))),
      stub_mem_(kStubSize),
      kernel_mem_(kKernelSize),
      stack_mem_(3 * kStackSize) {
  if (g_arm) throw std::logic_error("an ARM module is on the board already");
  if (linked_.base != kImageBase || image_mem_.size() > kImageMax)
    throw std::runtime_error("arm core: the image must lie at " + hex(kImageBase) + ", at most 1 MiB");
  auto rec = linked_.symbols.find("cmos");
  auto init = linked_.symbols.find("init_module");
  auto cleanup = linked_.symbols.find("cleanup_module");
  if (rec == linked_.symbols.end() || init == linked_.symbols.end() || cleanup == linked_.symbols.end())
    throw std::runtime_error("arm core: the object defines no cmos, init_module or cleanup_module");
  cmos_ = rec->second;

  // One stub a service; the last word is where called code returns to.
  const auto &svc = services();
  for (std::size_t i = 0; i < svc.size(); ++i) std::memcpy(stub_mem_.data() + i * kStubBytes, &kRet, 4);
  std::memcpy(stub_mem_.data() + (kReturnAddr - kStubBase), &kRet, 4);

  // Every processor-mask store in the image is a platform call, as the host
  // build's arch_local_irq_save and _restore are: msr cpsr_c (register or
  // immediate form).
  for (std::size_t off = 0; off + 4 <= linked_.image.size(); off += 4) {
    std::uint32_t insn;
    std::memcpy(&insn, linked_.image.data() + off, 4);
    const bool reg_form = (insn & 0x0ff0fff0) == 0x0120f000;
    const bool imm_form = (insn & 0x0ff0f000) == 0x0320f000;
    if ((reg_form || imm_form) && (insn >> 28) != 0xf && (insn & (1u << 16)))
      msr_at_.push_back(kImageBase + static_cast<std::uint32_t>(off));
  }

  for (Engine &e : cores_) {
    map_all(e.uc());
    hook_all(e);
    if (e.code() != code()) uc_ctl_remove_cache(e.uc(), kImageBase, kImageBase + code_size());
  }

  g_arm = this;
  image_.name = "cmos";
  image_.version_tag = linked_.version_tag.c_str();
  image_.init = [this, at = init->second] { return static_cast<int>(enter(at, {})); };
  image_.cleanup = [this, at = cleanup->second] { enter(at, {}); };
  image_.place = [this] { place(); };
  image_.self = &self_;
  place();
}

ArmModule::~ArmModule() {
  // Code translated with the counting hook in it stays slow: dropped.
  for (Engine &e : cores_) {
    if (halted_) e.spoil();
    if (!counting_)
      e.keep_code(std::vector<std::uint8_t>(image_mem_.data(), image_mem_.data() + code_size()));
  }
  g_arm = nullptr;
}

void ArmModule::map_all(uc_engine *uc) {
  auto map = [uc](std::uint32_t at, std::size_t len, std::uint32_t prot, void *mem) {
    if (uc_mem_map_ptr(uc, at, len, prot, mem) != UC_ERR_OK)
      throw std::runtime_error("arm core: cannot map " + hex(at));
  };
  // Module memory that holds no code (the image's data after its code,
  // kernel data, the stacks) is a device of plain memory to the core:
  // Unicorn 2.0.1 takes every store to mapped RAM through its check for
  // self-modifying code (a page lock and a tree allocated a store), which
  // costs three times a device access.
  auto data = [uc](std::uint32_t at, std::size_t len, std::uint8_t *mem) {
    if (len && uc_mmio_map(uc, at, len, on_data_read, mem, on_data_write, mem) != UC_ERR_OK)
      throw std::runtime_error("arm core: cannot map " + hex(at));
  };
  const std::uint32_t code_size = this->code_size();
  if (code_size) map(kImageBase, code_size, UC_PROT_ALL, image_mem_.data());
  data(kImageBase + code_size, image_mem_.size() - code_size, image_mem_.data() + code_size);
  map(kStubBase, stub_mem_.size(), UC_PROT_READ | UC_PROT_EXEC, stub_mem_.data());
  data(kKernelBase, kernel_mem_.size(), kernel_mem_.data());
  data(kStackBase, stack_mem_.size(), stack_mem_.data());
  if (uc_mmio_map(uc, kRegsBase, kRegsSize, on_reg_read, this, on_reg_write, this) != UC_ERR_OK)
    throw std::runtime_error("arm core: cannot map the register blocks");
}

void ArmModule::hook_all(Engine &e) {
  auto *self = static_cast<void *>(this);
  e.hook(UC_HOOK_INTR, reinterpret_cast<void *>(on_intr), self, 1, 0);
  e.hook(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(on_bad_mem), self, 1, 0);
  // The kernel's services: a hook on each stub's one instruction (cheaper
  // than a trap, which leaves the engine's loop); the return address stops
  // the engine.
  e.hook(UC_HOOK_CODE, reinterpret_cast<void *>(on_stub), self, kStubBase,
         kStubBase + static_cast<std::uint32_t>(services().size()) * kStubBytes - 1);
  e.hook(UC_HOOK_CODE, reinterpret_cast<void *>(on_return), self, kReturnAddr, kReturnAddr);
  for (std::uint32_t at : msr_at_) e.hook(UC_HOOK_CODE, reinterpret_cast<void *>(on_msr), self, at, at);
  // Misaligned loads and stores fault, as with the kernel's alignment
  // checking on. The core model does not check alignment itself, so every
  // access to the module's own memory (image, kernel data, stacks) is
  // looked at; frame memory, which the luma scan reads by the word, is not.
  e.hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(on_access), self, kImageBase,
         kStackBase + 3 * kStackSize - 1);
}

// Placing the module: its sections afresh from the linked image, the
// kernel's data for it cleared, its timers named for the trace.
void ArmModule::place() {
  std::memset(image_mem_.data(), 0, image_mem_.size());
  std::memcpy(image_mem_.data(), linked_.image.data(), linked_.image.size());
  state_stale_ = true;
  std::memset(kernel_mem_.data(), 0, kFilesBase - kKernelBase);
  sync_out();
  kernel_.name_timer(shadow(cmos_ + cmos_off::i2c_timer), "i2c");
  kernel_.name_timer(shadow(cmos_ + cmos_off::autoexp_timer), "autoexp");
}

// ---- memory --------------------------------------------------------------------------

std::uint8_t *ArmModule::host(std::uint32_t addr, std::uint32_t len) const {
  struct Region {
    std::uint32_t base;
    std::size_t size;
    std::uint8_t *mem;
  };
  const Region regions[] = {
      {kImageBase, image_mem_.size(), image_mem_.data()},
      {kKernelBase, kernel_mem_.size(), kernel_mem_.data()},
      {kStackBase, stack_mem_.size(), stack_mem_.data()},
      {kFrameMemBase, kFrameMapEnd - kFrameMemBase, reinterpret_cast<std::uint8_t *>(kFrameMemBase)},
  };
  for (const Region &r : regions)
    if (addr >= r.base && len <= r.size && addr - r.base <= r.size - len) return r.mem + (addr - r.base);
  return nullptr;
}

std::string ArmModule::c_string(std::uint32_t addr) const {
  std::string s;
  for (;; ++addr) {
    const std::uint8_t *p = host(addr, 1);
    if (!p) {
      if (addr < kStubBase && addr >= kImageBase) break;
      return s;
    }
    if (!*p) break;
    s.push_back(static_cast<char>(*p));
    if (s.size() > 4096) break;
  }
  return s;
}

void ArmModule::bad_pointer(const char *service, std::uint32_t addr) {
  board_.fault(std::string(service) + ": address " + hex(addr) + " is outside the module's memory");
}

// ---- running module code ---------------------------------------------------------

// Runs module code at `addr` on the core of the kernel's current context,
// until it returns; its r0. The first call into module code is the
// outermost: a fault ends it with CpuFault once every core has stopped.
std::uint32_t ArmModule::enter(std::uint32_t addr, const std::vector<std::uint32_t> &args) {
  if (halted_) return 0;
  const int c = context_index(kernel_.ctx());
  if (busy_[c]) throw std::logic_error("module code entered twice in one context");
  uc_engine *uc = cores_[c].uc();
  std::uint32_t sp = kStackBase + static_cast<std::uint32_t>(c + 1) * kStackSize;
  for (std::size_t i = args.size(); i-- > 4;) {
    sp -= 4;
    set_word(sp, args[i]);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t v = i < args.size() ? args[i] : 0;
    uc_reg_write(uc, UC_ARM_REG_R0 + static_cast<int>(i), &v);
  }
  std::uint32_t lr = kReturnAddr;
  std::uint32_t cpsr = kModeSvc | kCpsrF | (kernel_.masked() ? kCpsrI : 0);
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  sync_out();

  busy_[c] = true;
  ++depth_;
  ++g_traffic.entries;
  bad_addr_.reset();
  const std::uint64_t executed = executed_[c];
  const uc_err err = uc_emu_start(uc, addr, 0, 0, 0);
  --depth_;
  state_stale_ = true;
  busy_[c] = false;
  if (counting_) {
    EntryCount &n = by_entry_[addr];
    ++n.calls;
    n.instructions += executed_[c] - executed;
  }
  if (err != UC_ERR_OK && !halted_) {
    std::string what = uc_strerror(err);
    switch (err) {
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_READ_PROT:
        what = "load from an unmapped address";
        break;
      case UC_ERR_WRITE_UNMAPPED:
      case UC_ERR_WRITE_PROT:
        what = "store to an unmapped address";
        break;
      case UC_ERR_FETCH_UNMAPPED:
      case UC_ERR_FETCH_PROT:
        what = "jump outside the image";
        break;
      case UC_ERR_READ_UNALIGNED:
      case UC_ERR_WRITE_UNALIGNED:
      case UC_ERR_FETCH_UNALIGNED:
        what = "misaligned access";
        break;
      case UC_ERR_INSN_INVALID:
        what = "undefined instruction";
        break;
      default:
        break;
    }
    fault(uc, what, bad_addr_);
  }
  sync_in();
  std::uint32_t r0 = 0;
  uc_reg_read(uc, UC_ARM_REG_R0, &r0);
  if (halted_ && depth_ == 0) throw CpuFault(fault_text_);
  return halted_ ? 0 : r0;
}

std::string ArmModule::symbol_at(std::uint32_t pc) const {
  if (pc >= kStubBase && pc < kStubBase + kStubSize) {
    const std::size_t i = (pc - kStubBase) / kStubBytes;
    return i < services().size() ? services()[i].name : "";
  }
  std::string best;
  std::uint32_t best_at = 0;
  for (const auto &[name, at] : linked_.symbols)
    if (at <= pc && at >= best_at && pc < kImageBase + image_mem_.size()) {
      best = name;
      best_at = at;
    }
  return best;
}

// A hook on every instruction of the object's code, on each core; the code
// translated so far is dropped so that the hook sees all of it.
void ArmModule::count_instructions() {
  if (counting_) return;
  if (depth_ != 0) throw std::logic_error("instruction counting starts outside module code");
  for (std::size_t c = 0; c < cores_.size(); ++c) {
    cores_[c].hook(UC_HOOK_CODE, reinterpret_cast<void *>(on_count), &executed_[c], kImageBase,
                   linked_.code_end - 1);
    uc_ctl_remove_cache(cores_[c].uc(), kImageBase, linked_.code_end);
  }
  counting_ = true;
}

EntryCounts ArmModule::instruction_counts() const {
  EntryCounts out;
  for (const auto &[at, n] : by_entry_) {
    std::string name = hex(at);
    for (const auto &[sym, sym_at] : linked_.symbols)
      if (sym_at == at) {
        name = sym;
        break;
      }
    out[name] = n;
  }
  return out;
}

// A CPU fault: the `cpu_fault` event, and nothing more happens on the board.
void ArmModule::fault(uc_engine *uc, const std::string &what, std::optional<std::uint32_t> addr) {
  if (halted_) return;
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  std::uint32_t insn = 0;
  bool have_insn = false;
  if (const std::uint8_t *p = host(pc, 4); p || (pc >= kStubBase && pc + 4 <= kStubBase + kStubSize)) {
    std::memcpy(&insn, p ? p : stub_mem_.data() + (pc - kStubBase), 4);
    have_insn = true;
  }
  const std::string sym = symbol_at(pc);
  json ev = {{"what", what},
             {"pc", pc},
             {"insn", have_insn ? json(insn) : json(nullptr)},
             {"addr", addr ? json(*addr) : json(nullptr)},
             {"symbol", sym.empty() ? json(nullptr) : json(sym)}};
  fault_text_ = "cpu fault: " + what + " at pc " + hex(pc) + (sym.empty() ? "" : " (" + sym + ")") +
                (addr ? ", address " + hex(*addr) : "");
  board_.emit(Ev::cpu_fault, std::move(ev));
  board_.halt();
  halted_ = true;
}

// Timer fields the kernel reads live (the time-out's expiry) follow the
// object's record.
void ArmModule::sync_in() {
  for (const Followed &f : followed_) {
    std::uint32_t v = 0;
    if (f.expires) std::memcpy(&v, f.expires, 4);
    f.timer->expires = v;
  }
}

// ---- the kernel's side of the object's structures ---------------------------------------

namespace thunk {

extern "C" {
static int open(struct inode *inode, struct file *) { return g_arm->file_op(kFopsOpen, inode); }
static int release(struct inode *inode, struct file *) { return g_arm->file_op(kFopsRelease, inode); }
static int ioctl(struct inode *inode, struct file *, unsigned int cmd, unsigned long arg) {
  return g_arm->file_op(kFopsIoctl, inode, {cmd, static_cast<std::uint32_t>(arg)});
}
static void handler(int irq, void *dev_id, struct pt_regs *) { g_arm->run_handler(irq, dev_id); }
static void timer(unsigned long t) { g_arm->run_timer(static_cast<std::uint32_t>(t)); }
}

}  // namespace thunk

// The kernel's table holds a host structure standing for the object's
// file_operations; each call reads the object's own entry at its 2.4 offset.
struct file_operations *ArmModule::proxy_fops(unsigned int major, std::uint32_t fops) {
  // A 2.4 VFS calls any of these that is not NULL (fsync, fasync, lock and
  // readv among them): each must be the module's code.
  static constexpr const char *kEntries[] = {
      "owner", "llseek",  "read",  "write",  "readdir", "poll",  "ioctl",  "mmap",     "open",
      "flush", "release", "fsync", "fasync", "lock",    "readv", "writev", "sendpage", "get_unmapped_area"};
  const std::uint32_t owner = word(fops + kFopsOwner);
  if (owner != 0 && owner != kThisModuleAddr)
    board_.fault("register_chrdev: file_operations.owner is " + hex(owner) + ", not the module");
  for (std::uint32_t i = 1; i < std::size(kEntries); ++i) {
    const std::uint32_t fn = word(fops + 4 * i);
    if (fn && (fn < kImageBase || fn >= kImageBase + linked_.image.size()))
      board_.fault(std::string("register_chrdev: file_operations.") + kEntries[i] + " is " + hex(fn) +
                   ", outside the module's code");
  }
  auto &slot = fops_[major];
  slot.first = fops;
  slot.second = std::make_unique<struct file_operations>();
  struct file_operations *p = slot.second.get();
  p->owner = word(fops + kFopsOwner) ? &self_ : nullptr;
  if (word(fops + kFopsOpen)) p->open = thunk::open;
  if (word(fops + kFopsIoctl)) p->ioctl = thunk::ioctl;
  if (word(fops + kFopsRelease)) p->release = thunk::release;
  return p;
}

struct timer_list *ArmModule::shadow(std::uint32_t timer) {
  auto &t = shadows_[timer];
  if (!t) {
    t = std::make_unique<struct timer_list>();
    followed_.push_back({host(timer + kTimerExpires, 4), t.get()});
  }
  t->expires = word(timer + kTimerExpires);
  t->data = timer;
  t->function = thunk::timer;
  t->list.next = t->list.prev =
      word(timer + kTimerNext) ? reinterpret_cast<struct list_head *>(this) : nullptr;
  return t.get();
}

// The object's timer links as the kernel's list holds it.
void ArmModule::timer_linked_out(std::uint32_t timer) {
  const std::uint32_t link = shadows_.at(timer)->list.next ? kTimerHeadAddr : 0;
  set_word(timer + kTimerNext, link);
  set_word(timer + kTimerPrev, link);
}

// The kernel's inode and file of an open file have the object's own at
// their 2.4 offsets in a slot of kernel data, from open to release.
int ArmModule::file_op(std::uint32_t offset, struct inode *inode, std::vector<std::uint32_t> more) {
  auto dev = fops_.find(MAJOR(inode->i_rdev));
  if (dev == fops_.end()) return -ENODEV;
  std::uint32_t slot;
  auto open = files_.find(inode);
  if (open == files_.end()) {
    auto free = std::find(slot_used_.begin(), slot_used_.end(), false);
    if (free == slot_used_.end()) throw std::runtime_error("arm core: too many open files");
    *free = true;
    slot = kFilesBase + static_cast<std::uint32_t>(free - slot_used_.begin()) * kFileSlot;
    std::memset(host(slot, kFileSlot), 0, kFileSlot);
    const std::uint16_t rdev = inode->i_rdev;
    std::memcpy(host(slot + kInodeRdev, 2), &rdev, 2);
    files_[inode] = slot;
  } else {
    slot = open->second;
  }
  const std::uint32_t fn = word(dev->second.first + offset);
  int result = 0;
  if (fn) {
    std::vector<std::uint32_t> args{slot, slot + kFileOffset};
    args.insert(args.end(), more.begin(), more.end());
    result = static_cast<int>(enter(fn, args));
  }
  // A file the open refused, or released, is gone.
  if (offset == kFopsRelease || (offset == kFopsOpen && result != 0)) {
    slot_used_[(slot - kFilesBase) / kFileSlot] = false;
    files_.erase(inode);
  }
  return result;
}

void ArmModule::run_handler(int irq, void *dev_id) {
  enter(handlers_.at(static_cast<std::size_t>(irq)),
        {static_cast<std::uint32_t>(irq),
         static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(dev_id)), 0});
}

// The kernel has taken the timer off its list; the callback reads the
// object's own function and data.
void ArmModule::run_timer(std::uint32_t timer) {
  set_word(timer + kTimerNext, 0);
  set_word(timer + kTimerPrev, 0);
  enter(word(timer + kTimerFunction), {word(timer + kTimerData)});
}

// ---- core callbacks ---------------------------------------------------------------------

// A processor exception in module code is a fault (the kernel's services
// are hooks on their stubs, not traps).
void ArmModule::on_intr(uc_engine *uc, std::uint32_t intno, void *user) {
  auto *m = static_cast<ArmModule *>(user);
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  const char *what = intno == kExcpUndef           ? "undefined instruction"
                     : intno == kExcpSwi           ? "software interrupt"
                     : intno == kExcpPrefetchAbort ? "jump outside the image"
                     : intno == kExcpDataAbort     ? "misaligned access"
                                                   : "processor exception";
  if (intno == kExcpUndef || intno == kExcpSwi) {
    pc -= 4;  // the exception's return address is past the instruction
    uc_reg_write(uc, UC_ARM_REG_PC, &pc);
  }
  m->fault(uc, what, intno == kExcpDataAbort ? m->bad_addr_ : std::nullopt);
  uc_emu_stop(uc);
}

// A kernel service called: the hook on its stub runs the board's service
// with the APCS arguments and puts the result in r0; the stub's own
// instruction returns.
void ArmModule::on_stub(uc_engine *uc, std::uint64_t addr, std::uint32_t, void *user) {
  ++g_traffic.stub_calls;
  auto *m = static_cast<ArmModule *>(user);
  const std::size_t i = (static_cast<std::uint32_t>(addr) - kStubBase) / kStubBytes;
  m->sync_in();
  services()[i].fn(Call(*m, uc));
  m->sync_out();
  m->stop_if_halted(uc);
}

void ArmModule::on_msr(uc_engine *uc, std::uint64_t addr, std::uint32_t, void *user) {
  auto *m = static_cast<ArmModule *>(user);
  const std::uint32_t insn = m->word(static_cast<std::uint32_t>(addr));
  std::uint32_t value = 0;
  if (insn & (1u << 25)) {
    const std::uint32_t imm = insn & 0xff, rot = ((insn >> 8) & 0xf) * 2;
    value = rot ? (imm >> rot) | (imm << (32 - rot)) : imm;
  } else {
    uc_reg_read(uc, UC_ARM_REG_R0 + static_cast<int>(insn & 0xf), &value);
  }
  m->sync_in();
  const bool mask = (value & kCpsrI) != 0;
  if (mask && !m->kernel_.masked())
    arch_local_irq_save();
  else
    arch_local_irq_restore(mask ? 1 : 0);
  m->sync_out();
  m->stop_if_halted(uc);
}

void ArmModule::on_access(uc_engine *uc, uc_mem_type, std::uint64_t addr, int size, std::int64_t,
                          void *user) {
  auto *m = static_cast<ArmModule *>(user);
  if (addr < kImageBase + m->code_size()) ++g_traffic.memory_accesses;
  if ((addr & static_cast<std::uint64_t>(size - 1)) == 0) return;
  m->fault(uc, "misaligned access", static_cast<std::uint32_t>(addr));
  uc_emu_stop(uc);
}

bool ArmModule::on_bad_mem(uc_engine *, uc_mem_type, std::uint64_t addr, int, std::int64_t, void *user) {
  static_cast<ArmModule *>(user)->bad_addr_ = static_cast<std::uint32_t>(addr);
  return false;
}

std::uint64_t ArmModule::on_reg_read(uc_engine *uc, std::uint64_t off, unsigned size, void *user) {
  auto *m = static_cast<ArmModule *>(user);
  const auto addr = static_cast<std::uint32_t>(kRegsBase + off);
  if (size != 2) {
    m->board_.fault("load of " + std::to_string(size) + " bytes from register address " +
                    std::to_string(addr));
    return 0;
  }
  m->sync_in();
  const std::uint16_t v = __raw_readw(addr);
  m->sync_out();
  m->stop_if_halted(uc);
  return v;
}

void ArmModule::on_reg_write(uc_engine *uc, std::uint64_t off, unsigned size, std::uint64_t value,
                             void *user) {
  auto *m = static_cast<ArmModule *>(user);
  const auto addr = static_cast<std::uint32_t>(kRegsBase + off);
  if (size != 2) {
    m->board_.fault("store of " + std::to_string(size) + " bytes to register address " +
                    std::to_string(addr));
    return;
  }
  m->sync_in();
  __raw_writew(static_cast<unsigned short>(value), addr);
  m->sync_out();
  m->stop_if_halted(uc);
}

// ---- the services the object imports -------------------------------------------------

// printk's format with its variadic arguments taken as APCS passes them:
// the words after the format, in r1-r3 and then on the stack.
std::string format_printk(const Call &c, const std::string &fmt, int next) {
  std::string out;
  char buf[64];
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out.push_back(fmt[i]);
      continue;
    }
    std::string directive = "%";
    std::size_t j = i + 1;
    while (j < fmt.size() && std::strchr("-+ #0", fmt[j])) directive.push_back(fmt[j++]);
    while (j < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[j])) || fmt[j] == '.'))
      directive.push_back(fmt[j++]);
    int longs = 0;
    bool half = false;
    for (; j < fmt.size() && std::strchr("lhz", fmt[j]); ++j) {
      if (fmt[j] == 'l') ++longs;
      if (fmt[j] == 'h') half = true;
    }
    if (j >= fmt.size()) break;
    const char conv = fmt[j];
    i = j;
    switch (conv) {
      case '%':
        out.push_back('%');
        continue;
      case 's': {
        std::string arg = c.m().c_string(c.arg(next++));
        std::vector<char> sb(arg.size() + 64);
        std::snprintf(sb.data(), sb.size(), (directive + "s").c_str(), arg.c_str());
        out += sb.data();
        continue;
      }
      case 'c':
        std::snprintf(buf, sizeof buf, (directive + "c").c_str(),
                      static_cast<int>(static_cast<char>(c.arg(next++))));
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, (directive + "p").c_str(),
                      reinterpret_cast<void *>(static_cast<std::uintptr_t>(c.arg(next++))));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        const bool is_signed = conv == 'd' || conv == 'i';
        std::uint64_t v = c.arg(next++);
        if (longs >= 2) v |= static_cast<std::uint64_t>(c.arg(next++)) << 32;
        const std::string f = directive + "ll" + conv;
        if (is_signed) {
          std::int64_t sv = longs >= 2 ? static_cast<std::int64_t>(v)
                            : half     ? static_cast<std::int16_t>(v)
                                       : static_cast<std::int32_t>(v);
          std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(sv));
        } else {
          if (longs < 2) v = half ? static_cast<std::uint16_t>(v) : static_cast<std::uint32_t>(v);
          std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(v));
        }
        break;
      }
      default:
        out += directive + conv;
        continue;
    }
    out += buf;
  }
  return out;
}

void svc_register_chrdev(const Call &c) {
  const unsigned int major = c.arg(0);
  const std::string name = c.m().c_string(c.arg(1));
  const std::uint32_t fops = c.arg(2);
  c.ret(static_cast<std::uint32_t>(
      register_chrdev(major, name.c_str(), fops ? c.m().proxy_fops(major, fops) : nullptr)));
}
void svc_unregister_chrdev(const Call &c) {
  c.ret(static_cast<std::uint32_t>(unregister_chrdev(c.arg(0), c.m().c_string(c.arg(1)).c_str())));
}
void svc_request_irq(const Call &c) {
  const unsigned int irq = c.arg(0);
  const std::uint32_t handler = c.arg(1);
  const std::string name = c.m().c_string(c.arg(3));
  void *dev_id = reinterpret_cast<void *>(static_cast<std::uintptr_t>(c.arg(4)));
  const int r = request_irq(irq, handler ? thunk::handler : nullptr, c.arg(2), name.c_str(), dev_id);
  if (r == 0) c.m().note_handler(irq, handler);
  c.ret(static_cast<std::uint32_t>(r));
}
void svc_free_irq(const Call &c) {
  free_irq(c.arg(0), reinterpret_cast<void *>(static_cast<std::uintptr_t>(c.arg(1))));
}
void svc_enable_irq(const Call &c) { enable_irq(c.arg(0)); }
void svc_disable_irq(const Call &c) { disable_irq(c.arg(0)); }
void svc_add_timer(const Call &c) {
  const std::uint32_t t = c.arg(0);
  add_timer(c.m().shadow(t));
  c.m().timer_linked_out(t);
}
void svc_del_timer(const Call &c) {
  const std::uint32_t t = c.arg(0);
  const int r = del_timer(c.m().shadow(t));
  c.m().timer_linked_out(t);
  c.ret(static_cast<std::uint32_t>(r));
}
void svc_udelay(const Call &c) { udelay(c.arg(0)); }
void svc_printk(const Call &c) {
  const std::string text = format_printk(c, c.m().c_string(c.arg(0)), 1);
  c.ret(static_cast<std::uint32_t>(printk("%s", text.c_str())));
}
void svc_copy_from_user(const Call &c) {
  const std::uint32_t to = c.arg(0), from = c.arg(1), n = c.arg(2);
  std::uint8_t *dst = c.m().host(to, n);
  if (!dst) {
    c.m().bad_pointer("__arch_copy_from_user", to);
    c.ret(n);
    return;
  }
  std::vector<std::uint8_t> tmp(n);
  const unsigned long left =
      __arch_copy_from_user(tmp.data(), reinterpret_cast<const void *>(static_cast<std::uintptr_t>(from)), n);
  std::memcpy(dst, tmp.data(), n);
  c.ret(static_cast<std::uint32_t>(left));
}
void svc_memzero(const Call &c) {
  const std::uint32_t at = c.arg(0), n = c.arg(1);
  std::uint8_t *p = c.m().host(at, n);
  if (!p) {
    Board::current().platform_call();
    c.m().bad_pointer("__memzero", at);
    return;
  }
  __memzero(p, n);
}
// The C library's and the compiler's helpers are plain code on the host:
// no platform call.
void svc_memcpy(const Call &c) {
  const std::uint32_t to = c.arg(0), from = c.arg(1), n = c.arg(2);
  std::uint8_t *d = c.m().host(to, n);
  const std::uint8_t *s = c.m().host(from, n);
  if (!d || !s) {
    c.m().bad_pointer("memcpy", d ? from : to);
    return;
  }
  std::memmove(d, s, n);
  c.ret(to);
}
void svc_memset(const Call &c) {
  const std::uint32_t to = c.arg(0), n = c.arg(2);
  std::uint8_t *d = c.m().host(to, n);
  if (!d) {
    c.m().bad_pointer("memset", to);
    return;
  }
  std::memset(d, static_cast<int>(c.arg(1) & 0xff), n);
  c.ret(to);
}
template <bool Signed, bool Mod>
void svc_divide(const Call &c) {
  const std::uint32_t a = c.arg(0), b = c.arg(1);
  if (b == 0) {
    c.m().board().fault("division by zero in the module");
    c.ret(0);
    return;
  }
  if constexpr (Signed) {
    const auto sa = static_cast<std::int64_t>(static_cast<std::int32_t>(a));
    const auto sb = static_cast<std::int64_t>(static_cast<std::int32_t>(b));
    c.ret(static_cast<std::uint32_t>(Mod ? sa % sb : sa / sb));
  } else {
    c.ret(Mod ? a % b : a / b);
  }
}
void svc_gio_set(const Call &c) {
  c.ret(static_cast<std::uint32_t>(
      GIOSetPortBitSet(static_cast<int>(c.arg(0)), static_cast<unsigned short>(c.arg(1)))));
}
void svc_gio_clear(const Call &c) {
  c.ret(static_cast<std::uint32_t>(
      GIOSetPortBitClear(static_cast<int>(c.arg(0)), static_cast<unsigned short>(c.arg(1)))));
}
void svc_gio_get(const Call &c) { c.ret(GIOGetPortBitSet(static_cast<int>(c.arg(0)))); }
void svc_gio_get_dir(const Call &c) { c.ret(GIOGetDir(static_cast<int>(c.arg(0)))); }
void svc_gio_set_dir(const Call &c) {
  GIOSetDir(static_cast<int>(c.arg(0)), static_cast<unsigned short>(c.arg(1)));
}
void svc_gio_get_fsel0(const Call &c) { c.ret(GIOGetFunctionSelect0()); }
void svc_gio_set_fsel0(const Call &c) { GIOSetFunctionSelect0(static_cast<unsigned short>(c.arg(0))); }
void svc_init_buf(const Call &) { sys_InitBuf(); }
// Frame memory lies at the same addresses on the host and the core.
void svc_get_free_frame(const Call &c) {
  c.ret(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(sys_GetFreeFrame())));
}
void svc_put_free_frame(const Call &c) {
  c.ret(static_cast<std::uint32_t>(
      sys_PutFreeFrame(reinterpret_cast<void *>(static_cast<std::uintptr_t>(c.arg(0))))));
}
void svc_put_raw_frame(const Call &c) {
  c.ret(static_cast<std::uint32_t>(
      sys_PutRawFrame(reinterpret_cast<void *>(static_cast<std::uintptr_t>(c.arg(0))))));
}

const std::vector<Service> &services() {
  static const std::vector<Service> table = {
      {"register_chrdev", svc_register_chrdev},
      {"unregister_chrdev", svc_unregister_chrdev},
      {"request_irq", svc_request_irq},
      {"free_irq", svc_free_irq},
      {"enable_irq", svc_enable_irq},
      {"disable_irq", svc_disable_irq},
      {"add_timer", svc_add_timer},
      {"del_timer", svc_del_timer},
      {"udelay", svc_udelay},
      {"printk", svc_printk},
      {"__arch_copy_from_user", svc_copy_from_user},
      {"__memzero", svc_memzero},
      {"memcpy", svc_memcpy},
      {"memset", svc_memset},
      {"__divsi3", svc_divide<true, false>},
      {"__udivsi3", svc_divide<false, false>},
      {"__modsi3", svc_divide<true, true>},
      {"__umodsi3", svc_divide<false, true>},
      {"GIOSetPortBitSet", svc_gio_set},
      {"GIOSetPortBitClear", svc_gio_clear},
      {"GIOGetPortBitSet", svc_gio_get},
      {"GIOGetDir", svc_gio_get_dir},
      {"GIOSetDir", svc_gio_set_dir},
      {"GIOGetFunctionSelect0", svc_gio_get_fsel0},
      {"GIOSetFunctionSelect0", svc_gio_set_fsel0},
      {"sys_InitBuf", svc_init_buf},
      {"sys_GetFreeFrame", svc_get_free_frame},
      {"sys_PutFreeFrame", svc_put_free_frame},
      {"sys_PutRawFrame", svc_put_raw_frame},
  };
  return table;
}

}  // namespace

std::optional<std::uint32_t> kernel_symbol(std::string_view name) {
  if (name == "jiffies") return kJiffiesAddr;
  if (name == "__this_module") return kThisModuleAddr;
  const auto &svc = services();
  for (std::size_t i = 0; i < svc.size(); ++i)
    if (name == svc[i].name) return kStubBase + static_cast<std::uint32_t>(i) * kStubBytes;
  return std::nullopt;
}

std::vector<std::string> kernel_symbols() {
  std::vector<std::string> out{"jiffies", "__this_module"};
  for (const Service &s : services()) out.emplace_back(s.name);
  return out;
}

namespace {
template <typename Module>
Module &arm_of(std::conditional_t<std::is_const_v<Module>, const CmosModule, CmosModule> &module) {
  auto *m = dynamic_cast<Module *>(&module);
  if (!m) throw std::logic_error("instructions are counted on the ARM core only");
  return *m;
}
}  // namespace

void count_instructions(CmosModule &module) { arm_of<ArmModule>(module).count_instructions(); }

EntryCounts instruction_counts(const CmosModule &module) {
  return arm_of<const ArmModule>(module).instruction_counts();
}

CoreTraffic core_traffic() { return g_traffic; }

std::unique_ptr<CmosModule> make_arm_module(Board &board, LinkedModule linked) {
  return std::make_unique<ArmModule>(board, std::move(linked));
}

}  // namespace vb::arm
