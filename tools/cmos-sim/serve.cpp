#include "tools/cmos-sim/serve.h"

#include <CLI/CLI.hpp>
#include <csignal>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/serve_bench.h"
#include "tools/cmos-sim/serve_http.h"
#include "tools/cmos-sim/serve_socket.h"

namespace cmos_sim {

namespace {

std::atomic<bool> g_interrupted{false};
extern "C" void on_signal(int) { g_interrupted.store(true); }

// The start settings, scene and board faults, as capture takes them.
struct RawServe {
  std::string listen = "127.0.0.1:8080";
  std::string socket;
  bool no_start = false;
  std::string res = "320x240";
  int brightness = 32;
  std::string color = "32,32,32";
  int bitrate = 512;
  int mains = 60;
  bool ae = true;
  std::string scene = "bars";
  double light = 1.0;
  std::string sensor_ack = "always";
  int pool_buffers = 3;
  std::string consume_ms = "0";
};

void define(CLI::App &app, RawServe &raw) {
  app.add_option("--listen", raw.listen,
                 "HOST:PORT to serve on; other than loopback only with a warning (port 0: any)")
      ->capture_default_str();
  app.add_option(
      "--socket", raw.socket,
      "Unix socket for programs run with libcmos-preload.so (default: $CMOS_SIM_SOCKET, else none)");
  app.add_flag("--no-start", raw.no_start,
               "Load and open only; capture is started from the page or a program");
  app.add_option("--res", raw.res, "Capture size: 640x480, 320x240 or 160x128")->capture_default_str();
  app.add_option("--brightness", raw.brightness, "Brightness level 1..64")->capture_default_str();
  app.add_option("--color", raw.color, "Red, green and blue levels, each 1..64")->capture_default_str();
  app.add_option("--bitrate", raw.bitrate, "Bit rate figure for the frame headers, 1..1024")
      ->capture_default_str();
  app.add_option("--mains", raw.mains, "Mains frequency of the exposure table: 60 or 50")
      ->capture_default_str();
  app.add_flag("--ae,!--no-ae", raw.ae, "Automatic exposure after the start (default on)");
  app.add_option("--scene", raw.scene, "bars, gradient, checker, checker-moving, grey, or FILE.png")
      ->capture_default_str();
  app.add_option("--light", raw.light, "Light level scaling the scene, 0..16")->capture_default_str();
  app.add_option("--sensor-ack", raw.sensor_ack, "Sensor acknowledges: always, never, or N bytes");
  app.add_option("--pool-buffers", raw.pool_buffers, "Frame pool buffers 0..3");
  app.add_option("--consume-ms", raw.consume_ms, "Consumer delay before freeing a frame, or never");
  app.footer(
      "Open the address it prints in a browser. Programs on the device:\n"
      "  cmos-sim serve --socket /tmp/cmos.sock &\n"
      "  LD_PRELOAD=build/default/tools/preload/libcmos-preload.so CMOS_SIM_SOCKET=/tmp/cmos.sock ./camctl\n"
      "Ctrl-C stops capture, closes the device and unloads the module.\n"
      "More: docs/serve.md");
}

std::string convert(const RawServe &raw, ServeOptions &s) {
  CaptureOptions &o = s.capture;
  const auto x = raw.res.find('x');
  if (raw.res != "640x480" && raw.res != "320x240" && raw.res != "160x128")
    return "--res " + raw.res + ": not a capture size (accepted: 640x480, 320x240, 160x128)";
  o.width = std::stoi(raw.res.substr(0, x));
  o.height = std::stoi(raw.res.substr(x + 1));
  o.brightness = raw.brightness;
  {
    std::stringstream ss(raw.color);
    std::string part;
    int rgb[3];
    int n = 0;
    while (std::getline(ss, part, ',')) {
      std::size_t used = 0;
      int v = 0;
      try {
        v = std::stoi(part, &used);
      } catch (...) {
        used = 0;
      }
      if (n >= 3 || used == 0 || used != part.size())
        return "--color " + raw.color + ": expected R,G,B, three levels 1..64";
      rgb[n++] = v;
    }
    if (n != 3) return "--color " + raw.color + ": expected R,G,B, three levels 1..64";
    o.color_r = rgb[0];
    o.color_g = rgb[1];
    o.color_b = rgb[2];
  }
  o.bitrate = raw.bitrate;
  o.mains_hz = raw.mains;
  o.ae = raw.ae;
  o.scene = raw.scene;
  o.light = raw.light;
  if (raw.sensor_ack != "always" && raw.sensor_ack != "never" &&
      raw.sensor_ack.find_first_not_of("0123456789") != std::string::npos)
    return "--sensor-ack " + raw.sensor_ack + ": expected always, never or a byte count";
  o.sensor_ack = raw.sensor_ack.empty() ? "always" : raw.sensor_ack;
  o.pool_buffers = raw.pool_buffers;
  if (raw.consume_ms == "never") {
    o.consume_ms.reset();
  } else {
    try {
      o.consume_ms = std::stod(raw.consume_ms);
    } catch (...) {
      return "--consume-ms " + raw.consume_ms + ": expected milliseconds 0..60000 or never";
    }
    if (*o.consume_ms < 0 || *o.consume_ms > 60000)
      return "--consume-ms " + raw.consume_ms + ": expected milliseconds 0..60000 or never";
  }
  std::string why = check_options(o);
  if (!why.empty()) return why;
  const bool known_scene = raw.scene == "bars" || raw.scene == "gradient" || raw.scene == "checker" ||
                           raw.scene == "checker-moving" || raw.scene == "grey" ||
                           (raw.scene.size() > 4 && raw.scene.ends_with(".png"));
  if (!known_scene)
    return "--scene " + raw.scene +
           ": unknown scene (accepted: bars, gradient, checker, checker-moving, grey, or FILE.png)";
  s.start = !raw.no_start;
  s.listen = raw.listen;
  s.socket = raw.socket;
  if (s.socket.empty()) {
    if (const char *env = std::getenv("CMOS_SIM_SOCKET")) s.socket = env;
  }
  return {};
}

}  // namespace

int serve_main(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  CLI::App app{
      "Serve the camera live: a web page, an MJPEG stream, events, a JSON API and /dev/cmos0 for programs",
      "cmos-sim serve"};
  RawServe raw;
  define(app, raw);
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &) {
    err << app.help();
    return kServeOk;
  } catch (const CLI::ParseError &e) {
    err << "cmos-sim serve: " << e.what() << "\n";
    return kServeUsage;
  }
  ServeOptions o;
  std::string why = convert(raw, o);
  std::string host;
  int port = 0;
  if (why.empty()) parse_listen(o.listen, host, port, why);
  if (!why.empty()) {
    err << "cmos-sim serve: " << why << "\n";
    return kServeUsage;
  }

  Bench bench(o);
  HttpServer http(bench, new_token());
  if (!http.bind(host, port, why)) {
    err << "cmos-sim serve: " << why << "\n";
    return kServeFailed;
  }
  SocketServer sock(bench);
  if (!o.socket.empty() && !sock.bind(o.socket, why)) {
    err << "cmos-sim serve: " << why << "\n";
    return kServeFailed;
  }
  if (!bench.bring_up(why)) {
    err << "cmos-sim serve: " << why << "\n";
    return kServeFailed;
  }

  g_interrupted.store(false);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  struct sigaction old_int {
  }, old_term{};
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  std::thread http_thread([&] { http.run(); });
  std::thread sock_thread;
  if (!o.socket.empty()) sock_thread = std::thread([&] { sock.run(); });
  std::thread watcher([&] {
    while (!g_interrupted.load() && !bench.stopping())
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bench.stop();
  });

  out << "cmos-sim serve: http://" << host << ":" << http.port() << "/"
      << (is_loopback(host) ? " (loopback only)" : "") << "\n";
  if (!is_loopback(host))
    err << "cmos-sim serve: warning: " << host
        << " is reachable from other machines; anyone who can reach it and read the page can drive the "
           "board\n";
  out << "cmos-sim serve: API token " << http.access().token << " (header X-CMOS-Token on POSTs)\n";
  if (!o.socket.empty())
    out << "cmos-sim serve: device socket " << o.socket << " (CMOS_SIM_SOCKET for libcmos-preload.so)\n";
  out << std::flush;

  const std::string trouble = bench.run();  // the board, on this thread, until a signal
  watcher.join();
  http.stop();
  sock.stop();
  http_thread.join();
  if (sock_thread.joinable()) sock_thread.join();
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  if (!trouble.empty()) {
    err << "cmos-sim serve: " << trouble << "\n";
    return kServeFailed;
  }
  out << "cmos-sim serve: stopped; capture stopped, device closed, module unloaded\n" << std::flush;
  return kServeOk;
}

void add_serve_command(CLI::App &app) {
  CLI::App *sub =
      app.add_subcommand("serve", "Serve the camera live to a browser and to programs (Ctrl-C ends)");
  sub->set_help_flag();
  sub->prefix_command();
  sub->allow_extras();
  sub->callback([sub] {
    const int status = serve_main(sub->remaining(), std::cout, std::cerr);
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace cmos_sim
