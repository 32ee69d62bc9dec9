/*
 * Lets other programs use the bench's device file over a Unix stream socket, with fixed-size
 * request and reply structs. run() accepts connections and gives each its own thread in serve(),
 * which stands for one open file: an open, then ioctls, then a close. The mutex guards the
 * connection list, the thread list and the stopping flag, which run(), stop() and the serving
 * threads share. bind() must succeed before run().
 */
#include "tools/cmos-sim/serve_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/cmos-sim/serve_bench.h"
#include "tools/preload/preload_proto.h"

namespace cmos_sim {

namespace {

// A stream socket may deliver a struct in pieces, so this loops until all n bytes are in. End of
// stream part way through counts as failure, and an interrupted call is repeated.
bool read_all(int fd, void *buf, std::size_t n) {
  auto *p = static_cast<char *>(buf);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void *buf, std::size_t n) {
  const auto *p = static_cast<const char *>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error; otherwise SIGPIPE would end the
    // whole process.
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

struct SocketServer::Impl {
  explicit Impl(Bench &b) : bench(b) {}
  Bench &bench;
  int listen_fd = -1;
  std::string path;
  std::mutex mu;
  std::vector<int> conns;
  std::vector<std::thread> threads;
  bool stopping = false;

  // One open file of one program: open, ioctls, close.
  void serve(int conn) {
    int fd = -1;  // the board's file, once opened
    cmos_preload_request req{};
    try {
      while (read_all(conn, &req, sizeof req)) {
        // The answer for a request out of turn, such as a second open on the same connection.
        cmos_preload_reply rep{-EINVAL};
        if (req.magic != CMOS_PRELOAD_MAGIC) break;
        if (req.op == CMOS_PRELOAD_OPEN && fd < 0) {
          // The path comes from the peer and may lack its terminator.
          req.path[sizeof req.path - 1] = '\0';
          rep.result = bench.user_open(req.path);
          if (rep.result >= 0) fd = rep.result;
        } else if (req.op == CMOS_PRELOAD_IOCTL && fd >= 0) {
          rep.result = bench.user_ioctl(fd, req.cmd, req.has_block ? req.block : nullptr,
                                        req.has_block ? sizeof req.block : 0);
        } else if (req.op == CMOS_PRELOAD_CLOSE && fd >= 0) {
          rep.result = bench.user_close(fd);
          fd = -1;
        }
        // The reply goes out first. Then a failed open or a finished close, both leaving fd at -1,
        // ends the connection.
        if (!write_all(conn, &rep, sizeof rep) || fd < 0) break;
      }
      // A program that ended without closing: its file is released, as at a process's exit.
      if (fd >= 0) bench.user_close(fd);
    } catch (const BadRequest &) {
      // The bench is shutting down: the program sees its connection end.
    }
    ::close(conn);
    std::lock_guard<std::mutex> lock(mu);
    std::erase(conns, conn);
  }
};

SocketServer::SocketServer(Bench &bench) : impl_(std::make_unique<Impl>(bench)) {}

SocketServer::~SocketServer() {
  stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  if (!impl_->path.empty()) ::unlink(impl_->path.c_str());
}

bool SocketServer::bind(const std::string &path, std::string &error) {
  sockaddr_un addr{};
  // The >= keeps one byte for the NUL that the memcpy below copies along.
  if (path.size() >= sizeof addr.sun_path) {
    error = "--socket " + path + ": path too long";
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = "--socket " + path + ": exists and is not a socket";
      return false;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The mask belongs to the whole process, so it is put back right after bind creates the socket
  // file.
  const mode_t old = ::umask(077);  // this user only
  const int bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    error = "--socket " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  impl_->listen_fd = fd;
  impl_->path = path;
  return true;
}

void SocketServer::run() {
  for (;;) {
    pollfd p{impl_->listen_fd, POLLIN, 0};
    // The 200 ms limit lets the loop see the stopping flag even when nobody connects.
    const int ready = ::poll(&p, 1, 200);
    {
      std::lock_guard<std::mutex> lock(impl_->mu);
      if (impl_->stopping) break;
    }
    if (ready <= 0) continue;
    const int conn = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->stopping) {  // stop() came while accepting: it joins nothing started after it
      ::close(conn);
      break;
    }
    impl_->conns.push_back(conn);
    impl_->threads.emplace_back([this, conn] { impl_->serve(conn); });
  }
}

// Shutting the connections down wakes threads blocked in read. The join happens after the lock is
// released, because serve() takes the same mutex at its end and would otherwise deadlock. A second
// call, as from the destructor, finds an empty list.
void SocketServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    for (int c : impl_->conns) ::shutdown(c, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  for (std::thread &t : threads)
    if (t.joinable()) t.join();
}

}  // namespace cmos_sim
