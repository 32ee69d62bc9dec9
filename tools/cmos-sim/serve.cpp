/*
 * Turns the serve command line into options, brings up a Bench with an HTTP server and an optional
 * Unix-socket server, and runs the board on the calling thread. Options are checked and addresses
 * bound before the board is brought up, so a refusal there returns early with nothing loaded.
 * After that the servers run on threads of their own beside the board. A stop signal is seen by a
 * watcher thread, which asks the bench to stop; once the board is down, the servers are stopped
 * and joined.
 */
#include "tools/cmos-sim/serve.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/cli_options.h"
#include "tools/cmos-sim/serve_bench.h"
#include "tools/cmos-sim/serve_http.h"
#include "tools/cmos-sim/serve_socket.h"
#include "tools/cmos-sim/stop_signals.h"

namespace cmos_sim {

namespace {

// The server's own options, and the start settings, scene and board faults
// as capture takes them.
struct RawServe {
  std::string listen = "127.0.0.1:8080";
  std::string socket;
  bool no_start = false;
  StartOptions start;
};

void define(CLI::App &app, RawServe &raw) {
  app.add_option("--listen", raw.listen,
                 "HOST:PORT to serve on; other than loopback only with a warning (port 0: any)")
      ->type_name("HOST:PORT")
      ->capture_default_str();
  app.add_option(
         "--socket", raw.socket,
         "Unix socket for programs run with libcmos-preload.so (default: $CMOS_SIM_SOCKET, else none)")
      ->type_name("PATH");
  app.add_flag("--no-start", raw.no_start,
               "Load and open only; capture is started from the page or a program");
  define_start_options(app, raw.start, true);
  app.footer(
      "Open the address it prints in a browser. Programs on the device:\n"
      "  cmos-sim serve --socket /tmp/cmos.sock &\n"
      "  LD_PRELOAD=build/default/tools/preload/libcmos-preload.so CMOS_SIM_SOCKET=/tmp/cmos.sock ./camctl\n"
      "Ctrl-C stops capture, closes the device and unloads the module.\n"
      "More: docs/serve.md");
}

// Returns an empty string on success, else the reason for the refusal. After a refusal `s` may be
// only partly filled and must not be used.
std::string convert(const RawServe &raw, ServeOptions &s) {
  std::string why = convert_start_options(raw.start, s.capture);
  if (!why.empty()) return why;
  s.start = !raw.no_start;
  s.listen = raw.listen;
  s.socket = raw.socket;
  // The option wins over the environment. An empty --socket counts as not given, and when the
  // variable is unset or empty too, no socket server is started.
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
  // A value here means the command ends now with that status, before a bench exists.
  if (const auto status = parse_command(app, "cmos-sim serve", args, out, err)) return *status;
  ServeOptions o;
  std::string why = convert(raw, o);
  std::string host;
  int port = 0;
  // Skipped when convert() has already refused, so `why` keeps the first reason.
  if (why.empty()) parse_listen(o.listen, host, port, why);
  if (!why.empty()) {
    err << "cmos-sim serve: " << why << "\n";
    return kServeUsage;
  }

  // Declared before both servers, which are built from it, so on every return path it is destroyed
  // after them.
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
  // Called on the thread that later calls run(), since the session must stay on one thread.
  if (!bench.bring_up(why)) {
    err << "cmos-sim serve: " << why << "\n";
    return kServeFailed;
  }

  std::string trouble;
  {
    StopSignals signals;  // either ends the serving cleanly
    std::thread http_thread([&] { http.run(); });
    std::thread sock_thread;
    if (!o.socket.empty()) sock_thread = std::thread([&] { sock.run(); });
    // Polls the signal flag every 20 ms. It also leaves when the bench is already stopping, so the
    // join below cannot hang; calling stop() a second time only sets the same flag again.
    std::thread watcher([&] {
      while (StopSignals::caught().load() == 0 && !bench.stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      bench.stop();
    });

    // The port comes from the server, not from the parsed option, because port 0 lets the system
    // choose one.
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

    trouble = bench.run();  // the board, on this thread, until a signal
    // run() returns only after the stop flag is set, so the watcher ends within about one sleep.
    // By now the event log and frame feed are closed, so readers waiting in them have been woken
    // before the servers are told to stop.
    watcher.join();
    http.stop();
    sock.stop();
    http_thread.join();
    // The socket thread was started only if a socket was named, and joining a thread that was
    // never started would throw.
    if (sock_thread.joinable()) sock_thread.join();
  }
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
  // Help and parsing are turned off for the subcommand so that everything after "serve", --help
  // included, is left in remaining() for serve_main's own parser.
  sub->set_help_flag();
  sub->prefix_command();
  sub->allow_extras();
  sub->callback([sub] {
    const int status = serve_main(sub->remaining(), std::cout, std::cerr);
    // The callback returns nothing, so a non-zero status leaves as an exception that carries it as
    // the exit code.
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace cmos_sim
