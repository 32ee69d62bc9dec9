/*
 * Puts a Bench on HTTP through cpp-httplib: a web page, a JPEG snapshot, an MJPEG stream, a
 * server-sent event stream and a JSON API. A request first passes gate(), which compares its
 * headers with the Access kept in Impl; only then does a lambda from routes() run, ask the bench
 * for what it needs and fill the response. bind() has to succeed before run(), because it records
 * the host and the real port that gate() compares against. The two streams keep calling their
 * provider until the bench stops or a write fails.
 */
#include "tools/cmos-sim/serve_http.h"

#include <httplib.h>

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "tools/cmos-sim/serve_bench.h"
#include "tools/cmos-sim/serve_page.h"

namespace cmos_sim {

namespace {

constexpr const char *kBoundary = "cmosframe";
constexpr std::size_t kMaxBody = 64 * 1024;
// How long a stream waits for its next frame or event before it checks
// whether the server is stopping (and, for events, sends a keep-alive).
constexpr auto kStreamWait = std::chrono::milliseconds(500);

std::string lower(std::string s) {
  // std::tolower is undefined for negative values, and bytes from 0x80 up are negative where char
  // is signed, hence the cast to unsigned char.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void send_json(httplib::Response &res, int status, const vb::json &body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response &res, int status, const std::string &what) {
  send_json(res, status, {{"error", what}});
}

}  // namespace

// ---- Access -------------------------------------------------------------------------

bool Access::host_allowed(const std::string &host_header) const {
  const std::string h = lower(host_header);
  const std::string p = ":" + std::to_string(port);
  if (h == lower(host) + p) return true;
  return is_loopback(host) && h == "localhost" + p;
}

bool Access::origin_allowed(const std::string &origin) const {
  const std::string o = lower(origin);
  const std::string scheme = "http://";
  return o.rfind(scheme, 0) == 0 && host_allowed(o.substr(scheme.size()));
}

std::string new_token() {
  std::random_device rd;
  char buf[33];
  // Each pass writes 8 digits and a NUL, and the next pass starts on that NUL. The last one starts
  // at index 24 and puts its NUL at index 32, which is why buf has 33 bytes. The zero padding
  // keeps the length fixed: 0x1f becomes 0000001f.
  for (int i = 0; i < 4; ++i) std::snprintf(buf + 8 * i, 9, "%08x", static_cast<unsigned>(rd()));
  return std::string(buf, 32);
}

bool is_loopback(const std::string &host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == 127;
}

bool parse_listen(const std::string &listen, std::string &host, int &port, std::string &error) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) {
    error = "--listen " + listen + ": expected HOST:PORT, e.g. 127.0.0.1:8080";
    return false;
  }
  host = listen.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) {
    error = "--listen " + listen + ": the host must be an IPv4 address such as 127.0.0.1";
    return false;
  }
  const std::string p = listen.substr(colon + 1);
  std::size_t used = 0;
  long v = -1;
  try {
    v = std::stol(p, &used);
  } catch (...) {
    used = 0;
  }
  // stol stops at the first character that is no digit, so comparing used with the full length
  // catches a tail: "80x" gives used 2 against size 3. Empty text makes stol throw and leaves both
  // at 0, which is why empty() is tested as well.
  if (used != p.size() || p.empty() || v < 0 || v > 65535) {
    error = "--listen " + listen + ": the port must be 0..65535 (0: any free port)";
    return false;
  }
  port = static_cast<int>(v);
  return true;
}

// ---- HttpServer ---------------------------------------------------------------------

struct HttpServer::Impl {
  Impl(Bench &b, std::string token) : bench(b) { access.token = std::move(token); }

  Bench &bench;
  Access access;
  httplib::Server svr;

  // Refuses what does not come from the served page or a program of the
  // same user: wrong Host (DNS rebinding), a foreign Origin (cross-site
  // requests), and for POSTs anything but JSON with the run's token.
  httplib::Server::HandlerResponse gate(const httplib::Request &req, httplib::Response &res) {
    if (!access.host_allowed(req.get_header_value("Host"))) {
      send_error(res, 403, "Host: not the served address");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Origin is checked only when present, since command-line clients normally send none.
    if (req.has_header("Origin") && !access.origin_allowed(req.get_header_value("Origin"))) {
      send_error(res, 403, "Origin: not the served page");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A browser script on another site cannot send this content type or the token header without a
    // CORS preflight. That preflight is an OPTIONS request, which ends in the 405 branch below.
    // The prefix test still admits "application/json; charset=utf-8".
    if (req.method == "POST") {
      const std::string type = lower(req.get_header_value("Content-Type"));
      if (type.rfind("application/json", 0) != 0) {
        send_error(res, 415, "Content-Type: expected application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.get_header_value("X-CMOS-Token") != access.token) {
        send_error(res, 403, "X-CMOS-Token: missing or wrong (the page carries it)");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (req.method != "GET" && req.method != "HEAD") {
      send_error(res, 405, req.method + ": not served");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // Parses a POST body, or answers 400 naming what is wrong.
  static bool body(const httplib::Request &req, httplib::Response &res, vb::json &out) {
    try {
      out = vb::json::parse(req.body);
      return true;
    } catch (const std::exception &e) {
      send_error(res, 400, std::string("malformed JSON: ") + e.what());
      return false;
    }
  }

  void routes() {
    svr.set_payload_max_length(kMaxBody);
    svr.set_pre_routing_handler(
        [this](const httplib::Request &req, httplib::Response &res) { return gate(req, res); });
    // Reached by exceptions that answer() does not turn into a reply, as it handles BadRequest
    // only. The text of a std::exception is passed on; anything else stays "internal error".
    svr.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, const std::exception_ptr &ep) {
          std::string what = "internal error";
          try {
            if (ep) std::rethrow_exception(ep);
          } catch (const std::exception &e) {
            what = e.what();
          } catch (...) {
          }
          send_error(res, 500, what);
        });

    svr.Get("/", [this](const httplib::Request &, httplib::Response &res) {
      res.set_header("Cache-Control", "no-store");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; img-src 'self'; style-src 'self' 'unsafe-inline'; "
                     "script-src 'self' 'unsafe-inline'; connect-src 'self'");
      res.set_content(serve_page(access.token), "text/html; charset=utf-8");
    });

    // Browsers ask for an icon; there is none, and that is no error.
    svr.Get("/favicon.ico", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });

    svr.Get("/api/state", [this](const httplib::Request &, httplib::Response &res) {
      answer(res, [&] { return bench.state(); });
    });
    svr.Get("/api/ctrls", [this](const httplib::Request &, httplib::Response &res) {
      send_json(res, 200, bench.controls());
    });
    svr.Get("/api/board", [this](const httplib::Request &, httplib::Response &res) {
      answer(res, [&] { return bench.board(); });
    });
    svr.Get("/api/log", [this](const httplib::Request &, httplib::Response &res) {
      answer(res, [&] { return bench.log(); });
    });
    svr.Post("/api/ioctl", [this](const httplib::Request &req, httplib::Response &res) {
      vb::json request;
      if (body(req, res, request)) answer(res, [&] { return bench.ioctl(request, "api"); });
    });
    svr.Post("/api/board", [this](const httplib::Request &req, httplib::Response &res) {
      vb::json request;
      if (body(req, res, request)) answer(res, [&] { return bench.set_board(request); });
    });

    svr.Get("/snapshot.jpg", [this](const httplib::Request &, httplib::Response &res) {
      FrameFeed &feed = bench.frames();
      // The request counts as a watcher only while it waits for a picture. The count must go down
      // again before either reply below, so the decrement comes ahead of the test for bytes.
      ++feed.watchers;
      const FrameFeed::Jpeg j = feed.after(0, std::chrono::milliseconds(2000));
      --feed.watchers;
      if (!j.bytes) {
        send_error(res, 503, "no frame is being delivered");
        return;
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(reinterpret_cast<const char *>(j.bytes->data()), j.bytes->size(), "image/jpeg");
    });

    svr.Get("/stream.mjpg", [this](const httplib::Request &, httplib::Response &res) {
      FrameFeed &feed = bench.frames();
      ++feed.watchers;
      res.set_header("Cache-Control", "no-store");
      // The provider is called again for each part, so its position has to live outside the call.
      // Lambda copies share this one counter, and each client has its own.
      auto seq = std::make_shared<std::uint64_t>(0);
      res.set_chunked_content_provider(
          std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
          [this, seq](std::size_t, httplib::DataSink &sink) {
            const FrameFeed::Jpeg j = bench.frames().after(*seq, kStreamWait);
            if (bench.stopping()) return false;
            // No picture within the wait is not an end: returning true without writing makes
            // httplib call the provider again, which also repeats the stopping check.
            if (!j.bytes) return true;
            *seq = j.seq;
            // Each part opens with the boundary line and gives its exact length; the CRLF written
            // after the picture puts the next boundary on a line of its own.
            const std::string head =
                std::string("--") + kBoundary +
                "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(j.bytes->size()) +
                "\r\n\r\n";
            return sink.write(head.data(), head.size()) &&
                   sink.write(reinterpret_cast<const char *>(j.bytes->data()), j.bytes->size()) &&
                   sink.write("\r\n", 2);
          },
          [this](bool) { --bench.frames().watchers; });
    });

    svr.Get("/events", [this](const httplib::Request &, httplib::Response &res) {
      res.set_header("Cache-Control", "no-store");
      // Starting at the newest number means a client gets only what happens from now on. The page
      // fetches older log lines from /api/log.
      auto seq = std::make_shared<std::uint64_t>(bench.events().last());
      res.set_chunked_content_provider(
          "text/event-stream", [this, seq](std::size_t, httplib::DataSink &sink) {
            const std::vector<EventLog::Event> evs = bench.events().after(*seq, kStreamWait);
            if (bench.stopping() || bench.events().closed()) return false;
            // A line that starts with a colon is a comment in an event stream, so the browser
            // ignores it. The write still shows whether the client is there; 8 is the length of
            // the text with its two newlines.
            if (evs.empty()) return sink.write(": idle\n\n", 8);
            std::string out;
            for (const EventLog::Event &e : evs) {
              // The kind becomes the event name the page's addEventListener calls wait for, and
              // the blank line ends the event. A line break inside e.data would cut the data field
              // short.
              out += "id: " + std::to_string(e.seq) + "\nevent: " + e.kind + "\ndata: " + e.data + "\n\n";
              *seq = e.seq;
            }
            return sink.write(out.data(), out.size());
          });
    });
  }

  template <class F>
  void answer(httplib::Response &res, F fn) {
    // fn runs inside the try, so callers must pass the bench call as a lambda: evaluated
    // beforehand, its BadRequest would skip this catch and come out as a 500 instead of its own
    // status.
    try {
      send_json(res, 200, fn());
    } catch (const BadRequest &e) {
      send_error(res, e.status, e.what);
    }
  }
};

// Routes and the worker pool are set before any socket exists, so the first request already meets
// gate(). An open page holds two workers, one for /stream.mjpg and one for /events: 15 pages take
// 30 of the 32 and leave 2 for everything else.
HttpServer::HttpServer(Bench &bench, std::string token)
    : impl_(std::make_unique<Impl>(bench, std::move(token))) {
  impl_->routes();
  // Streams hold a worker each for as long as they are watched.
  impl_->svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
}

// stop() only tells the server to end. The thread inside run() still uses impl_, so it must have
// returned before this object is gone.
HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(const std::string &host, int port, std::string &error) {
  impl_->access.host = host;
  int bound = port;
  if (port == 0) {
    bound = impl_->svr.bind_to_any_port(host);
    if (bound < 0) bound = 0;
  } else if (!impl_->svr.bind_to_port(host, port)) {
    bound = 0;
  }
  if (bound <= 0) {
    error = "cannot listen on " + host + ":" + std::to_string(port) +
            " (in use, or not an address of this machine)";
    return false;
  }
  // For port 0 this is the number the system picked, not 0. Host and Origin checks and port()
  // depend on it, and it is written before run() starts serving, so the workers only read it.
  impl_->access.port = bound;
  return true;
}

int HttpServer::port() const { return impl_->access.port; }
const Access &HttpServer::access() const { return impl_->access; }
void HttpServer::run() { impl_->svr.listen_after_bind(); }
void HttpServer::stop() { impl_->svr.stop(); }

}  // namespace cmos_sim
