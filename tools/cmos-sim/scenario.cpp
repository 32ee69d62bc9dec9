/*
 * Turns scenario text into a checked Scenario, or throws ScenarioError at the first problem found,
 * without running a step. A SAX handler builds the JSON document and refuses duplicate keys and
 * excess nesting as it goes; the document is then walked, the board object first and the steps in
 * order, each step's body going to the parser for its kind. Small field checkers turn JSON values
 * into plain ones and share one message form. An expect step is checked against the nearest
 * earlier step that is not itself an expect. Last, the millisecond run steps are totalled against
 * the limit the board settings hold.
 */
#include "tools/cmos-sim/scenario.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tools/cmos-sim/calls.h"
#include "tools/cmos-sim/controls.h"
#include "vboard/cmosmod/state_json.h"
#include "vboard/kernel/kernel.h"
#include "vboard/scene/scene.h"

namespace cmos_sim {

using vb::json;

namespace {

// At most this many characters of the input are quoted in a message.
constexpr std::size_t kQuoteMax = 80;

// `text` cut to kQuoteMax characters (not inside a UTF-8 sequence), "..." marking the cut.
std::string clip(const std::string &text) {
  if (text.size() <= kQuoteMax) return text;
  // Room is left for the three dots, so the result never exceeds kQuoteMax: 100 ASCII characters
  // become 77 plus "...". If the byte at the cut is a UTF-8 continuation byte (10xxxxxx), the cut
  // moves back to the start of that character, which is then dropped whole.
  std::size_t n = kQuoteMax - 3;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  return text.substr(0, n) + "...";
}

// A value of the input as a message shows it.
std::string shown(const json &v) { return clip(v.dump(-1, ' ', false, json::error_handler_t::replace)); }

// Being noreturn, this lets callers use a value right after the check that guards it and lets
// value-returning functions end in a call to it. A message reads like: step 3 (run): field "ms":
// expected a number from 0 to 10.
[[noreturn]] void fail(const std::string &where, const std::string &field, const std::string &what) {
  throw ScenarioError(where + ": field \"" + clip(field) + "\": " + what);
}

std::string range_text(std::int64_t lo, std::int64_t hi) {
  return "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// Checks that `obj` is an object holding only the keys listed.
// Refuses the first field of `obj` that `known(name)` does not accept.
template <class Known>
void only_fields_if(const json &obj, const std::string &where, const std::string &prefix, Known known) {
  for (const auto &[key, value] : obj.items())
    if (!known(key)) throw ScenarioError(where + ": unknown field \"" + clip(prefix + key) + "\"");
}

// `prefix` serves only the message: with "sensor." an unknown key "foo" is reported as
// "sensor.foo", while the comparison uses the bare key.
void only_fields(const json &obj, const std::string &where, const std::string &prefix,
                 std::initializer_list<std::string_view> known) {
  only_fields_if(obj, where, prefix, [&](const std::string &key) {
    return std::any_of(known.begin(), known.end(), [&](std::string_view k) { return key == k; });
  });
}

// Takes only values stored as JSON integers, so 5.0 is refused even though it is whole. `note` is
// appended to the expected range; parse_call uses it to name the parameter.
std::int64_t integer(const json &v, const std::string &where, const std::string &field, std::int64_t lo,
                     std::int64_t hi, const std::string &note = "") {
  const std::string expected = range_text(lo, hi) + note;
  if (!v.is_number_integer()) fail(where, field, expected);
  // The JSON parser stores non-negative integers as unsigned. Comparing as uint64 before the cast
  // matters: 18446744073709551615 would otherwise turn into -1 and could pass for a valid negative
  // number.
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) fail(where, field, expected + ", got " + shown(v));
    return static_cast<std::int64_t>(u);
  }
  // Negative numbers come this way, as do signed values in a document built by code instead of
  // parsed from text.
  std::int64_t i = v.get<std::int64_t>();
  if (i < lo || i > hi) fail(where, field, expected + ", got " + shown(v));
  return i;
}

// Accepts integers as well as fractions; both bounds are inclusive. The finiteness test is needed
// because a NaN compares false with both bounds and would slip past them.
double number(const json &v, const std::string &where, const std::string &field, double lo, double hi) {
  char text[96];
  std::snprintf(text, sizeof text, "expected a number from %g to %g", lo, hi);
  if (!v.is_number()) fail(where, field, text);
  double d = v.get<double>();
  if (!std::isfinite(d) || d < lo || d > hi) fail(where, field, std::string(text) + ", got " + shown(v));
  return d;
}

bool boolean(const json &v, const std::string &where, const std::string &field) {
  if (!v.is_boolean()) fail(where, field, "expected true or false");
  return v.get<bool>();
}

// Matching is exact and case-sensitive. The list of choices is built up front because both kinds
// of failure, a value that is not a string and a string that is not listed, show it.
std::string one_of(const json &v, const std::string &where, const std::string &field,
                   std::initializer_list<std::string_view> choices) {
  std::string list;
  for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
  if (v.is_string())
    for (std::string_view c : choices)
      if (v.get<std::string>() == c) return std::string(c);
  fail(where, field, "expected one of " + list + (v.is_string() ? ", got " + shown(v) : ""));
}

const json &object(const json &v, const std::string &where, const std::string &field) {
  if (!v.is_object()) fail(where, field, "expected an object");
  return v;
}

// Longest run a scenario may ask for, in virtual time.
constexpr double kMaxRunMs = 24.0 * 3600 * 1000;
// Bounds a single run step only; frame counts do not enter the virtual time total that
// parse_scenario checks.
constexpr std::int64_t kMaxRunFrames = 1000000;
constexpr double kMaxDelayMs = 3600.0 * 1000;
// Bounds passed to integer() are inclusive, hence one less than the kernel's count of lines.
constexpr std::int64_t kMaxLine = vb::Kernel::kMaxIrq - 1;
// Seven days, 604800 s: the highest value a board may give for max_virtual_s. Its default is far
// lower, so a scenario with long run steps has to raise it.
constexpr double kMaxVirtualS = 7 * 24 * 3600.0;

void apply_sensor(const json &v, const std::string &where, vb::SensorAckSetting &ack) {
  object(v, where, "sensor");
  only_fields(v, where, "sensor.", {"ack", "ack_bytes"});
  // Unknown keys are already refused, so a size of one means exactly one of the two forms is
  // present; the else branch below relies on this to read ack_bytes without looking for it.
  if (v.size() != 1)
    fail(where, "sensor", "expected one of {\"ack\": \"always\"|\"never\"} or {\"ack_bytes\": N}");
  if (v.contains("ack")) {
    std::string mode = one_of(v["ack"], where, "sensor.ack", {"always", "never"});
    ack.mode = mode == "always" ? vb::SensorAckSetting::Mode::always : vb::SensorAckSetting::Mode::never;
    // Clears a count left by earlier settings, since `ack` may already hold values when this is
    // applied over them.
    ack.bytes = 0;
  } else {
    ack.mode = vb::SensorAckSetting::Mode::bytes;
    ack.bytes = static_cast<int>(integer(v["ack_bytes"], where, "sensor.ack_bytes", 0, 1000000));
  }
}

// Merges the given fields into `scene` first and checks the PNG file on the merged result, so the
// pattern and the file may come from different settings objects applied to the same config.
void apply_scene(const json &v, const std::string &where, vb::SceneSetting &scene) {
  object(v, where, "scene");
  only_fields(v, where, "scene.", {"pattern", "file", "light", "moving"});
  if (v.contains("pattern"))
    scene.pattern =
        one_of(v["pattern"], where, "scene.pattern", {"bars", "gradient", "checker", "grey", "png"});
  if (v.contains("file")) {
    if (!v["file"].is_string()) fail(where, "scene.file", "expected a file name");
    scene.file = v["file"].get<std::string>();
  }
  if (v.contains("light")) scene.light = number(v["light"], where, "scene.light", 0, 1000);
  if (v.contains("moving")) scene.moving = boolean(v["moving"], where, "scene.moving");
  if (scene.pattern == "png" && scene.file.empty())
    fail(where, "scene.file", "a PNG file is needed with pattern png");
  if (scene.pattern == "png") {
    // Opening the file now reports a bad path before any step runs. A relative name is looked up
    // from the process's working directory, not from the scenario's own.
    if (!std::ifstream(scene.file)) fail(where, "scene.file", "cannot read " + clip(scene.file));
    // On some systems a directory opens as a stream without error, so it needs its own test. The
    // error_code overload keeps a filesystem error from being thrown as an exception that is not a
    // ScenarioError.
    std::error_code ec;
    if (std::filesystem::is_directory(scene.file, ec))
      fail(where, "scene.file", clip(scene.file) + " is a directory");
#if defined(CMOS_WITH_PNG)
    // The header only: its size and that it is a PNG file.
    std::string why = vb::check_png_scene(scene.file);
    // Drops the 7 characters of "scene: ", because fail() already names the field. An empty text
    // means the file passed.
    if (why.rfind("scene: ", 0) == 0) why.erase(0, 7);
    if (!why.empty()) fail(where, "scene.file", why);
#endif
  }
}

void apply_trace(const json &v, const std::string &where, TraceKinds &kinds) {
  if (!v.is_array()) fail(where, "trace", "expected an array of event kinds");
  // Collected apart and assigned at the end, so the list replaces the earlier selection instead of
  // adding to it, and a bad name leaves `kinds` untouched.
  TraceKinds on{};
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::string field = "trace." + std::to_string(i);
    if (!v[i].is_string()) fail(where, field, "expected the name of an event kind");
    auto ev = vb::ev_from_name(v[i].get<std::string>());
    if (!ev) fail(where, field, "unknown event kind " + shown(v[i]));
    on[static_cast<int>(*ev)] = true;
  }
  kinds = on;
}

// ---- steps --------------------------------------------------------------------------

struct StepInfo {
  std::string_view name;
  StepKind kind;
};
// The one table of step names: parsing, step_name() and the lists in messages all read it. A new
// StepKind needs a row here, a case in parse_step and, if its outcome can be expected, one in
// has_result.
constexpr StepInfo kSteps[] = {
    {"load", StepKind::load},   {"unload", StepKind::unload}, {"open", StepKind::open},
    {"close", StepKind::close}, {"ioctl", StepKind::ioctl},   {"run", StepKind::run},
    {"irq", StepKind::irq},     {"call", StepKind::call},     {"set", StepKind::set},
    {"peek", StepKind::peek},   {"expect", StepKind::expect},
};

std::string step_list() {
  std::string list;
  for (const StepInfo &s : kSteps) list += (list.empty() ? "" : ", ") + std::string(s.name);
  return list;
}

// The bare form "load" arrives here as null, just as {"load": null} does; {"load": {}} is equally
// accepted.
void parse_no_args(const json &v, Step &s) {
  if (v.is_null()) return;
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {} or null, got " + shown(v));
  only_fields(v, s.where(), "", {});
}

void parse_open(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {\"minor\": M}");
  only_fields(v, s.where(), "", {"minor"});
  // Without the field, the step keeps its default minor of 0.
  if (v.contains("minor"))
    s.minor = static_cast<unsigned int>(integer(v["minor"], s.where(), "minor", 0, 255));
}

// Any int is accepted, negative ones included: whether the descriptor is open is not known while
// parsing, so -1 passes here.
int fd_field(const json &v, const Step &s) {
  if (!v.contains("fd")) fail(s.where(), "fd", "missing");
  return static_cast<int>(
      integer(v["fd"], s.where(), "fd", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void parse_close(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {\"fd\": F}");
  only_fields(v, s.where(), "", {"fd"});
  s.fd = fd_field(v, s);
}

void parse_ioctl(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {\"fd\": F, \"cmd\": C, \"arg\": {...}}");
  only_fields(v, s.where(), "", {"fd", "cmd", "arg"});
  s.fd = fd_field(v, s);
  if (!v.contains("cmd")) fail(s.where(), "cmd", "missing");
  // A command by its name in module/uapi/cmos.h, or by number.
  if (v["cmd"].is_string()) {
    // An unknown name gives an empty optional. Numbers, by contrast, are not looked up: any value
    // that fits an unsigned int is taken, whether or not it is a known command.
    const std::optional<unsigned int> code = command_code(v["cmd"].get<std::string>());
    if (!code)
      fail(s.where(), "cmd", "not a command name of module/uapi/cmos.h (CMOS_START ... CMOS_ADJEXP_STOP)");
    s.cmd = *code;
  } else {
    s.cmd = static_cast<unsigned int>(
        integer(v["cmd"], s.where(), "cmd", 0, std::numeric_limits<unsigned int>::max()));
  }
  // With no argument given, bad_arg stays false and the structure stays all zero.
  if (!v.contains("arg")) return;
  const json &arg = v["arg"];
  // Only the exact string "bad" is special; any other string falls through to the object check and
  // is refused.
  if (arg.is_string() && arg.get<std::string>() == "bad") {
    s.bad_arg = true;
    return;
  }
  if (!arg.is_object()) fail(s.where(), "arg", "expected an object of cmos_data fields or \"bad\"");
  // Names are checked before any value is read, since the loop below goes over the known fields
  // and would pass over a misspelt one in silence.
  only_fields_if(arg, s.where(), "arg.",
                 [](const std::string &key) { return vb::data_field(key) != nullptr; });
  // `f.field` is a pointer to a member of cmos_data, so one loop fills whichever fields are named;
  // the others stay zero. The 0xffff bound keeps the cast to 16 bits from dropping anything.
  for (const vb::DataField &f : vb::kDataFields)
    if (arg.contains(f.name))
      s.arg.*(f.field) = static_cast<std::uint16_t>(
          integer(arg[f.name], s.where(), std::string("arg.") + f.name, 0, 0xffff));
}

void parse_run(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {\"ms\": N} or {\"frames\": N}");
  only_fields(v, s.where(), "", {"ms", "frames"});
  // Refuses both an empty object and one with both fields, so exactly one of `ms` and `frames` is
  // set on the step.
  if (v.size() != 1) throw ScenarioError(s.where() + ": expected one of the fields \"ms\" or \"frames\"");
  if (v.contains("ms")) s.ms = number(v["ms"], s.where(), "ms", 0, kMaxRunMs);
  if (v.contains("frames"))
    s.frames = static_cast<std::uint64_t>(integer(v["frames"], s.where(), "frames", 1, kMaxRunFrames));
}

void parse_irq(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {\"line\": L}");
  only_fields(v, s.where(), "", {"line"});
  if (!v.contains("line")) fail(s.where(), "line", "missing");
  s.line = static_cast<unsigned int>(integer(v["line"], s.where(), "line", 0, kMaxLine));
}

// Checks the call against the table of exported functions: the name must be there, the number of
// arguments must match, and each argument is held to its own parameter's range.
void parse_call(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected {\"fn\": NAME, \"args\": [...]}");
  only_fields(v, s.where(), "", {"fn", "args"});
  if (!v.contains("fn")) fail(s.where(), "fn", "missing");
  // Gathered before the checks because two of the messages below list the functions a scenario can
  // call.
  std::string names;
  for (const ExportedFn &f : exported_functions()) names += (names.empty() ? "" : ", ") + f.name;
  if (!v["fn"].is_string()) fail(s.where(), "fn", "expected the name of an exported function: " + names);
  const ExportedFn *fn = find_exported(v["fn"].get<std::string>());
  if (!fn) fail(s.where(), "fn", "no exported function " + shown(v["fn"]) + " (there are " + names + ")");
  s.fn = fn->name;
  // Leaving `args` out equals giving an empty array, which suits only a function without
  // parameters.
  json args = v.contains("args") ? v["args"] : json::array();
  if (!args.is_array()) fail(s.where(), "args", "expected an array of integers");
  // Must come before the loop below, which indexes fn->params by argument position. For two
  // parameters a and b and one value given, the message ends: takes 2 arguments (a, b), got 1.
  if (args.size() != fn->params.size()) {
    std::string sig;
    for (const Param &p : fn->params) sig += (sig.empty() ? "" : ", ") + p.name;
    fail(s.where(), "args",
         fn->name + " takes " + std::to_string(fn->params.size()) + " argument" +
             (fn->params.size() == 1 ? "" : "s") + " (" + sig + "), got " + std::to_string(args.size()));
  }
  for (std::size_t i = 0; i < args.size(); ++i)
    s.args.push_back(integer(args[i], s.where(), "args." + std::to_string(i), fn->params[i].min,
                             fn->params[i].max, " (" + fn->params[i].name + ")"));
}

void parse_set(const json &v, Step &s) {
  if (!v.is_object()) throw ScenarioError(s.where() + ": expected an object of board settings");
  // Starts from default settings, not from those the board object gave, so the checks do not see
  // what earlier settings chose. The result is thrown away; the step keeps the JSON itself.
  BoardConfig scratch;  // checked now, applied over the running board later
  // The prefix passed here is never "board", which is how apply_board knows to refuse
  // max_virtual_s in a set step.
  apply_board(v, s.where(), scratch);
  for (const char *fixed : {"module", "object"})
    if (v.contains(fixed)) fail(s.where(), fixed, "the module is chosen in the scenario's board, not later");
  s.set = v;
}

void parse_peek(const json &v, Step &s) {
  if (!v.is_string()) throw ScenarioError(s.where() + ": expected \"state\", \"regs\" or \"sensor\"");
  std::string what = v.get<std::string>();
  if (what == "state")
    s.peek = Peek::state;
  else if (what == "regs")
    s.peek = Peek::regs;
  else if (what == "sensor")
    s.peek = Peek::sensor;
  else
    throw ScenarioError(s.where() + ": expected \"state\", \"regs\" or \"sensor\", got " + shown(v));
}

// `subject` is the step whose result is checked, or null if none came before. The expected values
// are stored as they stand; their types are not compared with anything here.
void parse_expect(const json &v, Step &s, const Step *subject) {
  if (!v.is_object() || v.empty())
    throw ScenarioError(s.where() + ": expected {\"result\": R} or {\"state.PATH\": V}");
  // A dump of a default state serves as the list of valid paths, so a mistyped variable is found
  // before the run. It is built once, on the first expect step, and reused.
  static const json shape = vb::dump_state(CmosState{}, 0, 0);
  for (const auto &[key, value] : v.items()) {
    if (key == "result") {
      if (!subject) fail(s.where(), key, "no step before it has a result");
      if (!has_result(subject->kind))
        fail(s.where(), key, "the step before it, " + subject->where() + ", has no result");
    } else if (key.rfind("state.", 0) == 0) {
      // "state." is 6 characters long; a key of just that length has an empty path and is refused
      // before the lookup.
      if (key.size() == 6 || !vb::state_at(shape, std::string_view(key).substr(6)))
        fail(s.where(), key, "no such state variable");
    } else {
      throw ScenarioError(s.where() + ": unknown field \"" + clip(key) +
                          "\" (expected \"result\" or \"state.PATH\")");
    }
    s.expects.emplace_back(key, value);
  }
}

// Accepts {"name": body} or a bare "name". `number` counts from 1, and `subject` matters only to
// an expect step.
Step parse_step(const json &v, int number, const Step *subject) {
  Step s;
  s.number = number;
  std::string name;
  // Stays null for the bare form, which parse_no_args accepts.
  json body;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1) {
    name = v.begin().key();
    body = v.begin().value();
  } else {
    throw ScenarioError("step " + std::to_string(number) +
                        ": expected an object with one key naming the step (" + step_list() + ")");
  }
  const StepInfo *info = nullptr;
  for (const StepInfo &i : kSteps)
    if (i.name == name) info = &i;
  if (!info)
    throw ScenarioError("step " + std::to_string(number) + ": unknown step \"" + clip(name) +
                        "\" (expected one of " + step_list() + ")");
  // Set before anything calls s.where(), which prints the kind; until here the messages use the
  // number alone.
  s.kind = info->kind;
  // Only load and unload can do without a body, so "run" as a bare string is refused here and not
  // by its own parser.
  if (v.is_string() && s.kind != StepKind::load && s.kind != StepKind::unload)
    throw ScenarioError(s.where() + ": needs its fields, as {\"" + name + "\": ...}");
  switch (s.kind) {
    case StepKind::load:
    case StepKind::unload:
      parse_no_args(body, s);
      break;
    case StepKind::open:
      parse_open(body, s);
      break;
    case StepKind::close:
      parse_close(body, s);
      break;
    case StepKind::ioctl:
      parse_ioctl(body, s);
      break;
    case StepKind::run:
      parse_run(body, s);
      break;
    case StepKind::irq:
      parse_irq(body, s);
      break;
    case StepKind::call:
      parse_call(body, s);
      break;
    case StepKind::set:
      parse_set(body, s);
      break;
    case StepKind::peek:
      parse_peek(body, s);
      break;
    case StepKind::expect:
      parse_expect(body, s, subject);
      break;
  }
  return s;
}

}  // namespace

// Writes each field into `config` as soon as it has been checked, so after an exception the config
// may be partly changed. `where` is more than a prefix: the value "board" is what permits
// max_virtual_s.
void apply_board(const json &board, const std::string &where, BoardConfig &config) {
  if (!board.is_object()) throw ScenarioError(where + ": expected an object of board settings");
  only_fields(board, where, "",
              {"pool_buffers", "consume_ms", "sensor", "frames", "scene", "dsp_period_ms", "irq_busy",
               "chrdev_busy", "trace", "max_virtual_s", "module", "object"});
  vb::BoardSettings &b = config.settings;
  if (board.contains("module")) {
    const json &m = board["module"];
    if (m == "host")
      b.module = vb::ModuleChoice::host;
    else if (m == "arm")
      b.module = vb::ModuleChoice::arm;
    else
      fail(where, "module", "expected \"host\" or \"arm\"");
  }
  if (board.contains("object")) {
    if (!board["object"].is_string()) fail(where, "object", "expected the path of a module object");
    b.object = board["object"].get<std::string>();
  }
  if (board.contains("pool_buffers"))
    b.pool_buffers = static_cast<int>(integer(board["pool_buffers"], where, "pool_buffers", 0, 3));
  if (board.contains("consume_ms")) {
    // Null and an absent field differ: null clears the setting, while leaving it out keeps the one
    // already in `config`.
    const json &c = board["consume_ms"];
    if (c.is_null())
      b.consume_ms.reset();
    else
      b.consume_ms = number(c, where, "consume_ms", 0, kMaxDelayMs);
  }
  if (board.contains("sensor")) apply_sensor(board["sensor"], where, b.sensor);
  if (board.contains("frames")) b.frames = boolean(board["frames"], where, "frames");
  if (board.contains("scene")) apply_scene(board["scene"], where, b.scene);
  if (board.contains("dsp_period_ms"))
    b.dsp_period_ms = number(board["dsp_period_ms"], where, "dsp_period_ms", 0, kMaxDelayMs);
  if (board.contains("irq_busy")) {
    const json &lines = board["irq_busy"];
    if (!lines.is_array()) fail(where, "irq_busy", "expected an array of interrupt lines");
    // The given lines replace the earlier ones, so an empty array frees them all.
    b.irq_busy.clear();
    for (std::size_t i = 0; i < lines.size(); ++i)
      b.irq_busy.push_back(
          static_cast<unsigned int>(integer(lines[i], where, "irq_busy." + std::to_string(i), 0, kMaxLine)));
  }
  if (board.contains("chrdev_busy")) b.chrdev_busy = boolean(board["chrdev_busy"], where, "chrdev_busy");
  if (board.contains("trace")) apply_trace(board["trace"], where, config.trace);
  if (board.contains("max_virtual_s")) {
    // A set step is refused because parse_scenario compares one limit with the run steps of the
    // whole scenario.
    if (where != "board") fail(where, "max_virtual_s", "can be given only in the scenario's board object");
    config.max_virtual_s = number(board["max_virtual_s"], where, "max_virtual_s", 0.001, kMaxVirtualS);
  }
}

std::string_view step_name(StepKind kind) {
  for (const StepInfo &i : kSteps)
    if (i.kind == kind) return i.name;
  return "?";
}

// Reads `number` and `kind`, so both must be set before a message is built with it.
std::string Step::where() const {
  return "step " + std::to_string(number) + " (" + std::string(step_name(kind)) + ")";
}

bool has_result(StepKind kind) {
  switch (kind) {
    case StepKind::load:
    case StepKind::unload:
    case StepKind::open:
    case StepKind::close:
    case StepKind::ioctl:
    case StepKind::call:
      return true;
    default:
      return false;
  }
}

// Works on a finished document. Duplicate keys and nesting depth are checked only while text is
// parsed, so a caller that passes its own JSON value gets neither check here.
Scenario parse_scenario(const json &doc) {
  if (!doc.is_object())
    throw ScenarioError("scenario: expected an object {\"board\": {...}, \"steps\": [...]}");
  only_fields(doc, "scenario", "", {"board", "steps"});
  Scenario sc;
  // Applied before the steps so that the limit used at the end is the scenario's own; without a
  // board object the defaults stand.
  if (doc.contains("board")) apply_board(doc["board"], "board", sc.board);
  if (!doc.contains("steps")) fail("scenario", "steps", "missing");
  const json &steps = doc["steps"];
  if (!steps.is_array()) fail("scenario", "steps", "expected an array of steps");
  sc.steps.reserve(steps.size());
  // Kept as an index and turned into a pointer afresh for each step, so growth of the vector
  // cannot leave it dangling. Several expects in a row thus share one subject: in open, expect,
  // expect, both check the open.
  std::optional<std::size_t> subject;  // the last step that is not an expect
  for (std::size_t i = 0; i < steps.size(); ++i) {
    sc.steps.push_back(
        parse_step(steps[i], static_cast<int>(i) + 1, subject ? &sc.steps[*subject] : nullptr));
    if (sc.steps.back().kind != StepKind::expect) subject = i;
  }
  // Adds up only the steps given in ms, as the time a frame count takes is not worked out here.
  double run_ms = 0;
  for (const Step &s : sc.steps)
    if (s.ms) run_ms += *s.ms;
  // Exactly the limit is allowed: with the default of 3600 s, two runs of 1800000 ms pass, and one
  // more millisecond fails.
  if (run_ms / 1000 > sc.board.max_virtual_s) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the run steps take %g s of virtual time, more than the scenario's limit of %g s",
                  run_ms / 1000, sc.board.max_virtual_s);
    fail("board", "max_virtual_s", text);
  }
  return sc;
}

namespace {

// Builds the document as nlohmann's own parser does, and refuses on the way
// what that parser would let through or choke on: a key given twice in one
// object (it would keep the last), nesting deeper than kMaxDepth (the
// checks, copies and comparisons of a value recurse), and numbers a double
// cannot hold. Every message names the place in the document.
class DocumentBuilder {
 public:
  json root;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t &) { return put(v); }
  bool string(json::string_t &v) { return put(std::move(v)); }
  bool binary(json::binary_t &v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // The parser reports a key before its value, so the key is kept in the level until put() or
  // open() stores the value under it.
  bool key(json::string_t &k) {
    Level &top = levels_.back();
    if (top.node->contains(k)) {
      // Stored before place() is called, so that the message names the repeated key and not the
      // one read before it.
      top.key = std::move(k);
      throw ScenarioError(place() + "given twice");
    }
    top.key = std::move(k);
    return true;
  }
  // Called by the parser on malformed input. It always throws, so a failed parse never shows as a
  // mere false return.
  bool parse_error(std::size_t, const std::string &token, const nlohmann::detail::exception &e) {
    if (dynamic_cast<const json::out_of_range *>(&e))  // a number out of a double's range
      throw ScenarioError(place() + "the number " + clip(token) + " cannot be represented");
    // The message ends with the last token read, which may be long.
    std::string what = e.what();
    const std::string::size_type at = what.find("last read: '");
    if (at != std::string::npos) {
      // 12 is the length of the search text, so `from` is the first character of the quoted token.
      // Only the token is shortened; the text around it is kept, and a missing closing quote means
      // the token runs to the end.
      const std::string::size_type from = at + 12, to = what.find('\'', from);
      const std::string read = what.substr(from, to == std::string::npos ? std::string::npos : to - from);
      what = what.substr(0, from) + clip(read) + (to == std::string::npos ? "" : what.substr(to));
    }
    throw ScenarioError("scenario: not valid JSON: " + what);
  }

 private:
  // One open object or array, outermost first in levels_. `node` points into the tree under root
  // and stays valid while the level is open, because nothing is added to a parent until its child
  // has closed.
  struct Level {
    json *node;
    std::string key;  // objects: of the value being read
  };

  bool put(json v) {
    // Nothing is open, so the whole document is a single scalar. It is stored all the same, and
    // parse_scenario then refuses it for not being an object.
    if (levels_.empty()) {
      root = std::move(v);
      return true;
    }
    Level &top = levels_.back();
    if (top.node->is_array())
      top.node->push_back(std::move(v));
    else
      (*top.node)[top.key] = std::move(v);
    return true;
  }
  bool open(json v) {
    // The new level is not yet counted: with kMaxDepth at 64, the 64th nested container opens and
    // the 65th is refused.
    if (levels_.size() >= kMaxDepth)
      throw ScenarioError(place() + "nested deeper than " + std::to_string(kMaxDepth) + " levels");
    json *node = nullptr;
    if (levels_.empty()) {
      root = std::move(v);
      node = &root;
    } else {
      // The container is put into its parent while still empty and filled in place through the
      // stored pointer, so closing it needs only a pop and place() can already count it in its
      // array.
      Level &top = levels_.back();
      node = top.node->is_array() ? &top.node->emplace_back(std::move(v))
                                  : &((*top.node)[top.key] = std::move(v));
    }
    levels_.push_back({node, {}});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return true;
  }

  // "step 3: field \"run.ms\": ", "board: field \"scene\": ", "scenario: field \"x\": "
  // or "scenario: ": where the value being read goes.
  std::string place() const {
    // An array's element being read is its last when it is itself a
    // container (already in place), else the next.
    std::vector<std::string> path;
    // For a second "ms" in the third step's run object, the levels give "steps", "2", "run", "ms".
    // The array holds three elements and its last is open, hence 3 - 1 = 2.
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      const Level &l = levels_[i];
      const bool inner = i + 1 < levels_.size();
      path.push_back(l.node->is_array() ? std::to_string(l.node->size() - (inner ? 1 : 0)) : l.key);
    }
    std::string where = "scenario";
    std::size_t from = 0;
    // The array test guards the stoul below: were "steps" an object, path[1] would be one of its
    // keys and might not be a number. The index counts from 0 and messages count from 1, so "2"
    // becomes step 3.
    if (path.size() >= 2 && path[0] == "steps" && levels_[1].node->is_array()) {
      where = "step " + std::to_string(std::stoul(path[1]) + 1);
      from = 2;
    } else if (!path.empty() && path[0] == "board") {
      where = "board";
      // The part already named by `where` is left out of the field, so a repeated top-level
      // "board" key reads simply: board: given twice.
      from = 1;
    }
    std::string field;
    for (std::size_t i = from; i < path.size(); ++i) field += (field.empty() ? "" : ".") + path[i];
    return where + ": " + (field.empty() ? "" : "field \"" + clip(field) + "\": ");
  }
  std::vector<Level> levels_;
};

}  // namespace

// Entry for raw text: the syntax, duplicate keys and nesting are settled first, then the finished
// document goes to the other overload for the field checks.
Scenario parse_scenario(std::string_view text) {
  // The parser takes a NUL byte for the end of the input.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw ScenarioError("scenario: not valid JSON: a NUL byte at offset " + std::to_string(nul));
  DocumentBuilder doc;
  // The result needs no test, as each handler either returns true or throws. Strict mode also
  // refuses anything but blanks and comments after the document's end.
  json::sax_parse(text, &doc, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/true);
  return parse_scenario(doc.root);
}

}  // namespace cmos_sim
