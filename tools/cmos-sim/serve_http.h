// The bench over HTTP: the page, the MJPEG stream, the event stream and the
// JSON API, with the checks that keep it to the person who started it.
#pragma once

#include <memory>
#include <string>

namespace cmos_sim {

class Bench;

// Who may talk to the server. Every request must name the served address in
// its Host header (and, where it has one, in its Origin): a page of another
// site that resolves its own name to this address gets nothing. POSTs also
// need JSON and the run's token, which only the served page carries.
struct Access {
  std::string host;  // as listened on, e.g. 127.0.0.1
  int port = 0;
  std::string token;

  bool host_allowed(const std::string &host_header) const;
  bool origin_allowed(const std::string &origin) const;
};

// A random token for one run: 32 hex digits.
std::string new_token();

// "HOST:PORT" into its parts; false with `error` naming what is wrong.
bool parse_listen(const std::string &listen, std::string &host, int &port, std::string &error);
bool is_loopback(const std::string &host);

class HttpServer {
 public:
  HttpServer(Bench &bench, std::string token);
  ~HttpServer();
  HttpServer(const HttpServer &) = delete;
  HttpServer &operator=(const HttpServer &) = delete;

  // Binds to host:port (port 0: a free one). False with `error` set.
  bool bind(const std::string &host, int port, std::string &error);
  int port() const;
  const Access &access() const;
  // Serves until stop(); call on a thread of its own.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cmos_sim
