// cmos-sim: the cmos camera module on the virtual board, from the command line.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/runner.h"
#include "tools/cmos-sim/serve.h"
#include "tools/cmos-sim/version.h"

namespace {

struct RunArgs {
  std::string file;
  std::string vcd;
  std::string module;
  std::string object;
};

void add_run(CLI::App &app, RunArgs &args) {
  CLI::App *run =
      app.add_subcommand("run", "Run a scenario and write its trace as JSON Lines on standard output");
  run->add_option("FILE", args.file, "Scenario file (JSON, comments allowed), or - for standard input")
      ->required();
  run->add_option("--vcd", args.vcd, "Also record the pins SCL, SDA and SENSOR_CTL as a VCD waveform");
  run->add_option("--module", args.module,
                  "Run the host build (host) or the target object on the emulated ARM core (arm); "
                  "default: the scenario's choice, else host")
      ->check(CLI::IsMember({"host", "arm"}));
  run->add_option("--object", args.object,
                  "The target object --module arm loads (default build/target/cmos.o)");
  run->footer(
      "Exit status: 0 the scenario ran (whatever the module returned), 1 an expect step failed\n"
      "or the module faulted on the ARM core (a cpu_fault event),\n"
      "2 the scenario is malformed (nothing ran), 3 the board could not run it.\n\n"
      "Examples:\n"
      "  cmos-sim run scenarios/capture_320x240.json\n"
      "  cmos-sim run scenarios/capture_320x240.json | jq -c 'select(.ev == \"frame\")'\n"
      "  cmos-sim run --vcd pins.vcd scenarios/sensor_no_ack.json\n"
      "  cmos-sim run --module arm scenarios/capture_320x240.json\n"
      "  echo '{\"steps\": [\"load\", {\"peek\": \"state\"}]}' | cmos-sim run -");
}

int do_run(const RunArgs &args) {
  cmos_sim::RunOptions options;
  options.vcd_path = args.vcd;
  if (!args.module.empty())
    options.module = args.module == "arm" ? vb::ModuleChoice::arm : vb::ModuleChoice::host;
  options.object = args.object;
  int status = cmos_sim::run_scenario_file(args.file, std::cout, std::cerr, options);
  // What the close of standard output reports is the trace's last chance to fail.
  if (std::fclose(stdout) != 0 && status != cmos_sim::kExitBoard) {
    std::cerr << "cmos-sim: cannot write the trace (standard output closed or full)\n";
    status = cmos_sim::kExitBoard;
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // A file grown past the size limit fails its write, which is reported, instead of killing us.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"cmos-sim: the cmos camera module on the virtual board"};
  app.set_version_flag("--version", std::string("cmos-sim ") + cmos_sim::version());
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  cmos-sim run scenarios/capture_320x240.json      a capture at 320 x 240, its trace on stdout\n"
      "  cmos-sim run --vcd pins.vcd my_scenario.json     also record the I2C pins\n"
      "  cmos-sim run --help                              the scenario runner's options\n"
      "Scenario format and trace events: docs/scenarios.md");

  RunArgs run_args;
  add_run(app, run_args);
  cmos_sim::add_capture_command(app);
  cmos_sim::add_serve_command(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Error &e) {  // parse errors, and the status of a subcommand that failed
    return app.exit(e);
  }
  if (app.got_subcommand("run")) return do_run(run_args);
  return 0;
}
