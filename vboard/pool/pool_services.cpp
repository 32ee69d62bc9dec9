// The frame pool services the module calls, with C linkage, each a delivery
// point. Without a pool on the board a get finds nothing and a put is a fault.
//
// The pool's constructor lives here too: the module library comes after the
// board's in a static link, so the services must sit in an object that the
// board itself pulls in, and every board that makes a pool does.
#include "board/pool_services.h"
#include "vboard/pool/pool.h"

using vb::Board;

namespace vb {

FramePool::FramePool(Board &board) : board_(board) {
  lay_out(configured_buffers_);
  board_.plug(this);
}

FramePool::~FramePool() { board_.unplug(this); }

}  // namespace vb

namespace {
vb::FramePool *pool() {
  vb::FramePool *p = Board::current().pool();
  if (!p) Board::current().fault("pool: no frame pool on this board");
  return p;
}
}  // namespace

extern "C" {

void sys_InitBuf(void) {
  Board::current().platform_call();
  if (vb::FramePool *p = pool()) p->init_buf();
}

void *sys_GetFreeFrame(void) {
  Board::current().platform_call();
  vb::FramePool *p = pool();
  return p ? p->get_free_frame() : nullptr;
}

int sys_PutFreeFrame(void *frame) {
  Board::current().platform_call();
  if (vb::FramePool *p = pool()) p->put_free_frame(frame);
  return 0;
}

int sys_PutRawFrame(void *frame) {
  Board::current().platform_call();
  if (vb::FramePool *p = pool()) p->put_raw_frame(frame);
  return 0;
}

}  // extern "C"
