// The user-space side of the board: the calls a camera program on the target
// makes (open, ioctl, close on a device node), mapped onto the board's kernel.
// A program written against these and module/uapi/cmos.h is written exactly as
// it would be for the target, and never touches module internals.
#pragma once

#include <cstddef>

namespace vb::user {

// open(2) on a device node: "/dev/cmos0" and "/dev/cmos1" are the cmos
// device (major 70, minor 0 and 1). Returns a file descriptor (from 3) or a
// negative error: -ENOENT for a path that names no node, else what the
// kernel's open returned (-ENODEV with no driver registered, the driver's
// own result otherwise).
int open(const char *path);

// ioctl(2): copies the caller's `len` bytes at `arg` into the board's user
// memory and passes their user address to the driver, which copies them in
// with copy_from_user as it would on the target. A null `arg` passes address
// 0, which no user region covers. The copy is gone once the call returns.
// Returns the driver's result (-EBADF for an fd that is not open).
int ioctl(int fd, unsigned int cmd, const void *arg, std::size_t len);

template <class T>
int ioctl(int fd, unsigned int cmd, const T &arg) {
  return ioctl(fd, cmd, &arg, sizeof arg);
}

// close(2); the driver's release result, or -EBADF.
int close(int fd);

// The device node for a path: true and major/minor when the path names one.
bool lookup_node(const char *path, unsigned int &major, unsigned int &minor);

}  // namespace vb::user
