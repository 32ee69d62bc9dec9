// cmos-sim: the cmos camera module on the virtual board, from the command line.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "tools/cmos-sim/capture.h"
#include "tools/cmos-sim/cli_options.h"
#include "tools/cmos-sim/runner.h"
#include "tools/cmos-sim/serve.h"
#include "tools/cmos-sim/version.h"

namespace {

// The raw text of the run command's arguments; an empty string means the argument was not given.
struct RunArgs {
  std::string file;
  std::string vcd;
  std::string module;
  std::string object;
};

// The options write straight into args, so it has to outlive the parse. FILE is not marked as
// required, which lets run_main refuse its absence in its own words.
void define_run(CLI::App &run, RunArgs &args) {
  run.add_option("FILE", args.file, "Scenario file (JSON, comments allowed), or - for standard input");
  run.add_option("--vcd", args.vcd, "Also record the pins SCL, SDA and SENSOR_CTL as a VCD waveform")
      ->type_name("FILE");
  run.add_option("--module", args.module,
                 "Run the host build (host) or the target object on the emulated ARM core (arm); "
                 "default: the scenario's choice, else host")
      ->type_name("host|arm");
  run.add_option("--object", args.object,
                 "The target object --module arm loads (default build/target/cmos.o)")
      ->type_name("FILE");
  run.footer(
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

constexpr const char *kRunAbout = "Run a scenario and write its trace as JSON Lines on standard output";

// Parses and checks everything before the scenario starts, so a usage error leaves standard output
// without a trace. Help and version also return early, with the status parse_command gives.
int run_main(const std::vector<std::string> &argv) {
  CLI::App app{kRunAbout, "cmos-sim run"};
  RunArgs args;
  define_run(app, args);
  if (const auto status = cmos_sim::parse_command(app, "cmos-sim run", argv, std::cout, std::cerr))
    return *status;
  if (args.file.empty()) {
    std::cerr << "cmos-sim run: no scenario FILE given (a file, or - for standard input)\n";
    return cmos_sim::kUsage;
  }
  if (!args.module.empty() && args.module != "host" && args.module != "arm") {
    std::cerr << "cmos-sim run: " << cmos_sim::option_error("--module", args.module, "expected host or arm")
              << "\n";
    return cmos_sim::kUsage;
  }
  // The module choice is set only when --module was given; otherwise the default in RunOptions
  // stays, which leaves room for the scenario's own choice.
  cmos_sim::RunOptions options;
  options.vcd_path = args.vcd;
  if (!args.module.empty())
    options.module = args.module == "arm" ? vb::ModuleChoice::arm : vb::ModuleChoice::host;
  options.object = args.object;
  int status = cmos_sim::run_scenario_file(args.file, std::cout, std::cerr, options);
  // What the close of standard output reports is the trace's last chance to fail.
  if (std::fclose(stdout) != 0 && status != cmos_sim::kExitBoard) {
    // The close is tried whatever the status, as it is the left side of the test. A status of 0 or
    // 1 becomes kExitBoard when it fails, while a run that already ended with kExitBoard gets no
    // second message. Nothing can be printed on standard output after this point.
    std::cerr << "cmos-sim: cannot write the trace (standard output closed or full)\n";
    status = cmos_sim::kExitBoard;
  }
  return status;
}

// The outer parser only recognises the word "run" and hands the rest on. Its help flag is removed
// so that "cmos-sim run --help" reaches the parser in run_main, which knows the options and the
// footer.
void add_run_command(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("run", kRunAbout);
  // Every argument goes to the command's own parser, as capture's and serve's do.
  sub->set_help_flag();
  // Stops the outer parser at the first argument it does not know and keeps that one and those
  // after it for remaining().
  sub->prefix_command();
  sub->allow_extras();
  // A callback returns nothing, so a failing status travels as an exception: a refused option
  // makes run_main return 2, RuntimeError carries the 2 through app.parse, and main returns it.
  // Status 0 simply falls through. The pointer is captured by value and stays good because app
  // owns the subcommand.
  sub->callback([sub] {
    const int status = run_main(sub->remaining());
    if (status != 0) throw CLI::RuntimeError(status);
  });
}

}  // namespace

// Registers the commands, screens the first word, then parses. The commands run inside app.parse,
// through their callbacks, so the try block covers their whole work and not just the reading of
// arguments.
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
      "  cmos-sim capture --stream-to out.y4m             5 s of video from the camera program\n"
      "  cmos-sim run --help                              the scenario runner's options\n"
      "Scenario format and trace events: docs/scenarios.md; capture: docs/capture.md");
  add_run_command(app);
  cmos_sim::add_capture_command(app);
  cmos_sim::add_serve_command(app);

  // The first word is the command, or the tool's own --help or --version;
  // anything else is refused here in the tool's words.
  const std::string commands = "commands: run, capture, serve; cmos-sim --help for more";
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc < 2) {
    std::cerr << "cmos-sim: no command given (" << commands << ")\n";
    return cmos_sim::kUsage;
  }
  // These names repeat those of the registered subcommands. A command added above but not here
  // would be refused before the parser saw it.
  const bool is_command = first == "run" || first == "capture" || first == "serve";
  if (!is_command && first != "-h" && first != "--help" && first != "--version") {
    // An empty first word is fine here: element 0 of an empty std::string is the null character,
    // so it is reported as a command and not as an option.
    std::cerr << "cmos-sim: " << cmos_sim::clipped(first)
              << (first[0] == '-' ? ": no such option (" : ": no such command (") << commands << ")\n";
    return cmos_sim::kUsage;
  }
  try {
    // The order of the handlers matters. CallForHelp, CallForVersion and RuntimeError all derive
    // from ParseError, so placing that handler first would turn help requests and command failures
    // into usage errors.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion &) {
    std::cout << "cmos-sim " << cmos_sim::version() << "\n";
    return 0;
  } catch (const CLI::RuntimeError &e) {  // the status of a command that failed
    return e.get_exit_code();
  } catch (const CLI::ParseError &e) {
    std::cerr << "cmos-sim: " << e.what() << "\n";
    return cmos_sim::kUsage;
  }
  return 0;
}
