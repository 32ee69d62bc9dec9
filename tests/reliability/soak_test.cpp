// Soak: capture at 640x480 with the exposure loop on and a random control
// command every 100 ms on average (seeded), against a consumer slow enough
// that the pool sometimes runs dry. Every invariant is checked every 10 ms
// and at every delivered frame; at the end, every buffer is accounted for and
// the frames the sensor produced are the frames delivered plus those dropped.
//
// Ten virtual minutes by default (under a minute in a Debug build; the hour
// takes about five), one in the ARM build that runs under an emulator;
// CMOS_SOAK_FULL=1 runs the full hour (the soak CI stage does, in a Release
// build: under a minute); CMOS_SOAK_MINUTES=N runs N.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "driver/state.h"
#include "vboard/check/rig.h"

namespace {

double soak_minutes() {
  if (const char *m = std::getenv("CMOS_SOAK_MINUTES")) return std::atof(m);
  if (const char *f = std::getenv("CMOS_SOAK_FULL"); f && std::string(f) == "1") return 60;
#if defined(__arm__)
  return 1;  // the suite's ARM build runs under an emulator, some ten times slower
#else
  return 10;
#endif
}

// The commands' seed: CMOS_SOAK_SEED (decimal, 0 to 2^32 - 1), else the one
// the figures in docs/reliability.md were made with. Nothing: not a seed.
std::optional<std::uint32_t> soak_seed() {
  const char *s = std::getenv("CMOS_SOAK_SEED");
  if (!s) return 20261222;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || *s == '-' || v > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// A control command with a block drawn for it; out-of-range values now and
// then, and the loop switched on far more often than off.
struct Command {
  unsigned int cmd;
  cmos_data block;
};

Command draw(std::mt19937 &rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto level = [&] { return static_cast<std::uint16_t>(pick(20) == 0 ? pick(2) * 65 : 1 + pick(64)); };
  static const unsigned int table[] = {22, 22, 22, 22, 23, 11, 11, 16, 17, 18, 19, 21, 24, 24,
                                       25, 25, 26, 3,  4,  8,  8,  8,  9,  10, 0,  27, 13};
  Command c{table[pick(sizeof table / sizeof table[0])], {}};
  c.block.brightLevel = level();
  c.block.colorR = level();
  c.block.colorG = level();
  c.block.colorB = level();
  c.block.bitRate = static_cast<std::uint16_t>(pick(1200));
  c.block.tabSelect = static_cast<std::uint16_t>(pick(4));
  return c;
}

TEST(Soak, CaptureWithTheLoopOnAndRandomCommands) {
  const double minutes = soak_minutes();
  vb::BoardSettings s;
  s.consume_ms = 45.0;  // longer than a frame at the fastest rows: drops come
  vb::CheckedBoard r(s);
  r.check.clock_tolerance_ms = 1000.0 / 31;  // one frame period at the fastest rows

  ASSERT_EQ(r.m.load(), 0);
  const int fd = r.kernel().open(CMOS_MAJOR, 0);
  ASSERT_GE(fd, 3);
  ASSERT_EQ(r.ioctl(fd, CMOS_START, vb::CheckedBoard::start_block(8, 32)), 0);
  ASSERT_EQ(r.ioctl(fd, CMOS_AE_START, {}), 0);

  const std::uint64_t written0 = r.m.preview.frames_written();
  const std::uint64_t delivered0 = r.m.pool.deliveries();
  const std::uint64_t nulls0 = r.m.pool.null_gets();

  const std::optional<std::uint32_t> seed = soak_seed();
  ASSERT_TRUE(seed) << "CMOS_SOAK_SEED=" << std::getenv("CMOS_SOAK_SEED")
                    << " is not a seed (0 to 4294967295)";
  std::printf("soak: seed %u, %g virtual minutes\n", *seed, minutes);
  std::mt19937 rng(*seed);
  std::exponential_distribution<double> gap(1.0 / 100.0);  // ms
  const vb::Nanos end = r.m.board.now() + static_cast<vb::Nanos>(minutes * 60 * 1e9);
  std::uint64_t commands = 0;
  while (r.m.board.now() < end) {
    const auto dt = static_cast<vb::Nanos>(gap(rng) * vb::kMs);
    r.run(std::min(dt, end - r.m.board.now()));
    const Command c = draw(rng);
    r.ioctl(fd, c.cmd, c.block);
    ++commands;
    r.check.settle();
    ASSERT_TRUE(r.check.ok()) << "after " << commands << " commands:\n" << r.check.report();
  }
  EXPECT_EQ(cmos.fSTART, kOn);

  // Frames: each one produced while running was delivered, or dropped at a
  // frame start that found no free buffer. At most one frame at either end is
  // in flight: the first after the handlers were installed (its frame start
  // came before), the last (its frame start counted, not yet written).
  const auto produced = static_cast<std::int64_t>(r.m.preview.frames_written() - written0);
  const auto delivered = static_cast<std::int64_t>(r.m.pool.deliveries() - delivered0);
  const auto dropped = static_cast<std::int64_t>(r.m.pool.null_gets() - nulls0);
  EXPECT_LE(std::llabs(produced - delivered - dropped), 1) << produced << " " << delivered << " " << dropped;
  EXPECT_GT(dropped, 0);
  EXPECT_GT(delivered, static_cast<std::int64_t>(minutes * 60 * 10));  // at least 10 frames a second
  EXPECT_EQ(r.m.preview.frames_refused(), 0u);
  EXPECT_GT(commands, static_cast<std::uint64_t>(minutes * 60 * 5));

  ASSERT_EQ(r.kernel().close(fd), 0);
  ASSERT_EQ(r.m.unload(), 0);
  r.check.settle();
  EXPECT_TRUE(r.check.ok()) << r.check.report();
  RecordProperty("virtual_minutes", std::to_string(minutes));
  RecordProperty("frames_delivered", std::to_string(delivered));
  RecordProperty("frames_dropped", std::to_string(dropped));
  RecordProperty("commands", std::to_string(commands));
  std::printf(
      "soak: %.1f virtual minutes, %lld frames produced, %lld delivered, %lld dropped, %llu commands\n",
      minutes, static_cast<long long>(produced), static_cast<long long>(delivered),
      static_cast<long long>(dropped), static_cast<unsigned long long>(commands));
}

}  // namespace
