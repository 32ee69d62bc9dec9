/*
 * Gives camera programs open, ioctl and close by forwarding each to the current board's kernel,
 * run through as_process. Paths become major and minor numbers through a fixed table, and ioctl
 * arguments pass through the kernel's user memory.
 */
#include "vboard/user/user.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "uapi/cmos.h"
#include "vboard/core/board.h"
#include "vboard/kernel/kernel.h"

namespace vb::user {

namespace {

// The target's /dev: the device nodes the camera program opens.
struct Node {
  const char *path;
  unsigned int major;
  unsigned int minor;
};
constexpr Node kNodes[] = {
    {"/dev/cmos0", CMOS_MAJOR, 0},
    {"/dev/cmos1", CMOS_MAJOR, 1},
};

// Looked up afresh on each call, so an fd is used against whichever board is current then.
Kernel &kernel() { return Board::current().kernel(); }

}  // namespace

bool lookup_node(const char *path, unsigned int &major, unsigned int &minor) {
  if (!path) return false;
  for (const Node &n : kNodes) {
    if (std::strcmp(path, n.path) == 0) {
      major = n.major;
      minor = n.minor;
      return true;
    }
  }
  return false;
}

int open(const char *path) {
  unsigned int major = 0;
  unsigned int minor = 0;
  // An unknown path fails here, before the kernel is asked for.
  if (!lookup_node(path, major, minor)) return -ENOENT;
  Kernel &k = kernel();
  return k.as_process([&] { return k.open(major, minor); });
}

int ioctl(int fd, unsigned int cmd, const void *arg, std::size_t len) {
  Kernel &k = kernel();
  const std::uintptr_t addr = arg ? k.user().map(arg, len) : 0;
  const int result = k.as_process([&] { return k.ioctl(fd, cmd, addr); });
  // Drops every user mapping, not just this call's, so mappings made elsewhere do not outlast an
  // ioctl.
  k.user().unmap_all();  // the caller's block is the driver's for the call only
  return result;
}

int close(int fd) {
  Kernel &k = kernel();
  return k.as_process([&] { return k.close(fd); });
}

}  // namespace vb::user
