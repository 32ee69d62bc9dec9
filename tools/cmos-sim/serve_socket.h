// The bench's Unix socket: programs run with libcmos-preload.so open, ioctl
// and close /dev/cmos0 through it, and the bench plays each call on the board.
#pragma once

#include <memory>
#include <string>

namespace cmos_sim {

class Bench;

class SocketServer {
 public:
  explicit SocketServer(Bench &bench);
  ~SocketServer();
  SocketServer(const SocketServer &) = delete;
  SocketServer &operator=(const SocketServer &) = delete;

  // Creates the socket at `path`, reachable by this user only. An existing
  // socket there is replaced; any other file is left alone and refused.
  bool bind(const std::string &path, std::string &error);
  // Accepts connections until stop(); call on a thread of its own.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cmos_sim
