// The board's frame pool: layout, hand-out order, states, the consumer, the
// frame event with its measured luma, and the checks on its callers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/pool_services.h"
#include "tests/support/board_test.h"

namespace {

using State = vb::FramePool::State;
using vb::kMs;

// Builds the settings the pool tests run on: sensor frames are off and the DSP period is 0, so the
// tests make the pool calls themselves. An empty consume_ms stands for a consumer that never
// frees, while 0.0 is still a consumer with no delay. Buffers move from free to taken by a get,
// then to delivered by put_raw, and return to free by put_free or by the consumer once board time
// has advanced far enough.
vb::BoardSettings Pool(int buffers, std::optional<double> consume_ms) {
  vb::BoardSettings s;
  s.frames = false;
  s.dsp_period_ms = 0;
  s.pool_buffers = buffers;
  s.consume_ms = consume_ms;
  return s;
}

// Starts each test with the pool already initialised, so "init" is the first entry PoolOps
// returns. The default is three buffers and a consumer delay of 5 ms.
class PoolTest : public vbtest::BoardTest {
 protected:
  explicit PoolTest(vb::BoardSettings s = Pool(3, 5.0)) : BoardTest(s) { sys_InitBuf(); }
  // Static, so that the captureless lambdas in the misuse table can call it. It computes an
  // address whatever the buffer's state, which lets tests pass buffers they never obtained.
  static void *Buf(int i) { return reinterpret_cast<void *>(vb::FramePool::address(i)); }
  std::vector<State> States() const {
    std::vector<State> out;
    for (int i = 0; i < m.pool.buffers(); ++i) out.push_back(m.pool.state(i));
    return out;
  }
  // Flattens the pool events to "op buf" strings. An event with a null buffer gives the operation
  // alone, so a get that found nothing free reads "get".
  std::vector<std::string> PoolOps() const {
    std::vector<std::string> out;
    for (const vb::json &e : events(vb::Ev::pool))
      out.push_back(e["op"].get<std::string>() + (e["buf"].is_null() ? "" : " " + e["buf"].dump()));
    return out;
  }
};

TEST_F(PoolTest, BuffersLieBackToBackFromFrameMemoryAndGoOutLowestFirst) {
  EXPECT_EQ(m.pool.buffers(), 3);
  EXPECT_EQ(sys_GetFreeFrame(), reinterpret_cast<void *>(0x900000));
  // The stride 614432 is 640 x 480 x 2 = 614400 image bytes plus a 32-byte header.
  EXPECT_EQ(sys_GetFreeFrame(), reinterpret_cast<void *>(0x900000 + 614432));
  EXPECT_EQ(sys_GetFreeFrame(), reinterpret_cast<void *>(0x900000 + 2 * 614432));
  EXPECT_EQ(sys_GetFreeFrame(), nullptr);
  sys_PutFreeFrame(Buf(1));
  EXPECT_EQ(sys_GetFreeFrame(), Buf(1));
  EXPECT_EQ(PoolOps(),
            (std::vector<std::string>{"init", "get 0", "get 1", "get 2", "get", "put_free 1", "get 1"}));
  // A get that returns null still counts: four calls before the put and one after make 5.
  EXPECT_EQ(m.pool.gets(), 5u);
  EXPECT_EQ(m.pool.null_gets(), 1u);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(PoolTest, InitMakesEveryBufferFreeAndForgetsFramesAwaitingTheConsumer) {
  sys_GetFreeFrame();
  sys_GetFreeFrame();
  sys_PutRawFrame(Buf(0));
  EXPECT_EQ(States(), (std::vector<State>{State::delivered, State::taken, State::free}));
  sys_InitBuf();
  EXPECT_EQ(States(), (std::vector<State>{State::free, State::free, State::free}));
  // The consumer's pending release of buffer 0 is gone with the old run.
  EXPECT_EQ(sys_GetFreeFrame(), Buf(0));
  // Twice the 5 ms delay. A release surviving the init would free buffer 0 here, although it has
  // been handed out again.
  m.board.advance(10 * kMs);
  EXPECT_EQ(m.pool.state(0), State::taken);
  EXPECT_TRUE(m.board.faults().empty());
}

TEST_F(PoolTest, ConsumerFreesADeliveredFrameAfterItsDelay) {
  sys_GetFreeFrame();
  sys_PutRawFrame(Buf(0));
  EXPECT_EQ(m.pool.deliveries(), 1u);
  m.board.advance(4 * kMs);
  EXPECT_EQ(m.pool.state(0), State::delivered);
  m.board.advance(1 * kMs);
  EXPECT_EQ(m.pool.state(0), State::free);
}

class StarvedPoolTest : public PoolTest {
 protected:
  // No consume delay at all, as opposed to a delay of zero.
  StarvedPoolTest() : PoolTest(Pool(2, std::nullopt)) {}
};

TEST_F(StarvedPoolTest, ConsumerThatNeverFreesStarvesThePool) {
  EXPECT_EQ(m.pool.buffers(), 2);
  for (int i = 0; i < 2; ++i) sys_PutRawFrame(sys_GetFreeFrame());
  m.board.advance(10'000 * kMs);
  EXPECT_EQ(sys_GetFreeFrame(), nullptr);
  EXPECT_EQ(States(), (std::vector<State>{State::delivered, State::delivered}));
}

TEST_F(PoolTest, BufferCountTakesEffectAtTheNextInit) {
  // Configuring alone leaves the running pool at three buffers; the init that follows applies the
  // new count.
  m.configure(Pool(1, 0.0));
  EXPECT_EQ(m.pool.buffers(), 3);
  sys_InitBuf();
  EXPECT_EQ(m.pool.buffers(), 1);
  EXPECT_EQ(sys_GetFreeFrame(), Buf(0));
  EXPECT_EQ(sys_GetFreeFrame(), nullptr);
  // Buffer 1 is no longer the pool's.
  sys_PutFreeFrame(Buf(1));
  ASSERT_EQ(m.board.faults().size(), 1u);
}

// Each case starts from a fresh init, so a get inside it returns buffer 0 and the messages can
// name fixed buffers.
TEST_F(PoolTest, EveryMisuseIsAFault) {
  struct Case {
    const char *what;
    void (*misuse)();
    const char *fault;
  } cases[] = {
      {"double delivery",
       [] {
         void *f = sys_GetFreeFrame();
         sys_PutRawFrame(f);
         sys_PutRawFrame(f);
       },
       "pool: put_raw of buffer 0, delivered twice"},
      {"freeing a free buffer", [] { sys_PutFreeFrame(Buf(2)); },
       "pool: put_free of buffer 2, which is free already"},
      {"delivering a free buffer", [] { sys_PutRawFrame(Buf(1)); },
       "pool: put_raw of buffer 1, which is not taken (free)"},
      {"freeing a delivered buffer",
       [] {
         void *f = sys_GetFreeFrame();
         sys_PutRawFrame(f);
         sys_PutFreeFrame(f);
       },
       "pool: put_free of buffer 0, which is not taken (delivered)"},
      {"an address inside a buffer", [] { sys_PutRawFrame(static_cast<char *>(Buf(0)) + 32); },
       "pool: put_raw of 0x900020, an address the pool never handed out"},
      {"no address", [] { sys_PutFreeFrame(nullptr); },
       "pool: put_free of 0x0, an address the pool never handed out"},
  };
  for (const Case &c : cases) {
    sys_InitBuf();
    // Faults accumulate across inits, so each case is checked against the count just before it.
    std::size_t before = m.board.faults().size();
    c.misuse();
    ASSERT_EQ(m.board.faults().size(), before + 1) << c.what;
    EXPECT_EQ(m.board.faults().back(), c.fault) << c.what;
  }
  // A refused delivery is no delivery.
  EXPECT_EQ(m.pool.deliveries(), 2u);
}

TEST_F(PoolTest, DeliveryReportsTheHeaderAsStoredAndTheMeanLuma) {
  auto *h = static_cast<FrameHeader *>(sys_GetFreeFrame());
  h->width = 160;
  h->height = 128;
  h->frameRate = 31;
  h->bitRate = 1024;
  h->headerSize = 32;
  h->timeStamp = 123456;
  h->imageSize = 40960;
  // Cb Y Cr Y: luma 100 and 200 in every pixel pair, chroma 0 and 255.
  std::uint8_t *img = FrameImage(h);
  for (std::uint32_t i = 0; i < 40960; i += 4) {
    img[i] = 0;
    img[i + 1] = 100;
    img[i + 2] = 255;
    img[i + 3] = 200;
  }
  // Offset 40961 is odd, a luma position, so reading even one pair too far would move the mean off
  // 150.
  img[40960 + 1] = 255;  // past imageSize: not measured
  int seen_buf = -1;
  std::uint32_t seen_size = 0;
  const std::uint8_t *seen_image = nullptr;
  // The subscription is held in a local so that it is still alive when the frame is delivered
  // below.
  const vb::Subscription delivery =
      m.pool.on_deliver([&](int buf, const FrameHeader &hdr, const std::uint8_t *image) {
        seen_buf = buf;
        seen_size = hdr.imageSize;
        seen_image = image;
      });
  sys_PutRawFrame(h);

  const auto frames = events(vb::Ev::frame);
  ASSERT_EQ(frames.size(), 1u);
  vb::json f = frames[0];
  // Time and event name are dropped so that the whole remaining object can be compared; an extra
  // or missing field fails too.
  f.erase("t_us");
  f.erase("ev");
  EXPECT_EQ(f, (vb::json{{"buf", 0},
                         {"width", 160},
                         {"height", 128},
                         {"frameRate", 31},
                         {"bitRate", 1024},
                         {"headerSize", 32},
                         {"timeStamp", 123456},
                         {"imageSize", 40960},
                         {"meanY", 150.0}}));
  EXPECT_EQ(seen_buf, 0);
  EXPECT_EQ(seen_size, 40960u);
  // The listener gets a pointer into the pool buffer itself, not to a copy. Board time has not
  // advanced, so it was called within sys_PutRawFrame.
  EXPECT_EQ(seen_image, img);
}

// The header's imageSize is not believed beyond the 614400 image bytes of a buffer. The 64 extra
// bytes hold 250, so running past that bound would lift the mean above 10.
TEST(PoolLuma, MeanIsBoundedByTheBufferAndTakesTheLumaBytesOfTheImageSize) {
  std::vector<std::uint8_t> image(614400 + 64, 0);
  for (std::size_t i = 1; i < image.size(); i += 2) image[i] = 10;
  for (std::size_t i = 614400; i < image.size(); ++i) image[i] = 250;  // beyond the buffer
  FrameHeader h{};
  h.imageSize = 0xffffffff;
  EXPECT_DOUBLE_EQ(vb::FramePool::mean_luma(h, image.data()), 10.0);
  image[5] = 250;
  image[7] = 100;
  h.imageSize = 5;  // Y0 and Y1 of the first pair
  EXPECT_DOUBLE_EQ(vb::FramePool::mean_luma(h, image.data()), 10.0);
  h.imageSize = 6;  // and the Y0 of the second, its Y1 not
  // Offsets 1, 3 and 5 count: (10 + 10 + 250) / 3 = 90. The 100 at offset 7 stays out.
  EXPECT_DOUBLE_EQ(vb::FramePool::mean_luma(h, image.data()), 90.0);
  h.imageSize = 0;
  // With no luma bytes to divide by, the mean is defined as 0.
  EXPECT_DOUBLE_EQ(vb::FramePool::mean_luma(h, image.data()), 0.0);
}

}  // namespace
