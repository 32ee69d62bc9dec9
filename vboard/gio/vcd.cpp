/*
 * Writes pin changes as VCD text: the constructor puts out the header and the starting levels and
 * then subscribes to the port, on_lines() adds each later change, and finish() ends the file. The
 * board must outlive the recorder, since finish() reads its clock.
 */
#include "vboard/gio/vcd.h"

#include <stdexcept>

#include "vboard/gio/gio.h"

namespace vb {

namespace {
struct Signal {
  std::uint16_t mask;
  const char *id;  // VCD identifier code
  const char *name;
};
constexpr Signal kSignals[] = {
    {Gio::kScl, "!", "SCL"},
    {Gio::kSda, "\"", "SDA"},
    {Gio::kSensorCtl, "#", "SENSOR_CTL"},
};
constexpr std::uint16_t kRecorded = Gio::kScl | Gio::kSda | Gio::kSensorCtl;
}  // namespace

VcdRecorder::VcdRecorder(Board &board, Gio &gio, const std::string &path)
    : board_(board), gio_(gio), out_(path, std::ios::out | std::ios::trunc) {
  if (!out_) throw std::runtime_error("cannot write VCD file " + path);
  out_ << "$version cmos-sim virtual board $end\n"
       << "$timescale 1 ns $end\n"
       << "$scope module gio2 $end\n";
  for (const Signal &s : kSignals) out_ << "$var wire 1 " << s.id << ' ' << s.name << " $end\n";
  out_ << "$upscope $end\n"
       << "$enddefinitions $end\n";
  last_t_ = board_.now();
  out_ << '#' << last_t_ << "\n$dumpvars\n";
  write_levels(gio_.line_levels(), kRecorded);
  out_ << "$end\n";
  lines_ =
      gio_.add_listener([this](std::uint16_t levels, std::uint16_t changed) { on_lines(levels, changed); });
}

VcdRecorder::~VcdRecorder() { finish(); }

bool VcdRecorder::finish() {
  // A second call, such as the destructor's after an explicit finish(), writes nothing and gives
  // the stream's state again.
  if (finished_) return !out_.fail();
  finished_ = true;
  // Unsubscribing first keeps later pin changes from reaching a closed stream.
  lines_.reset();
  // A closing timestamp, so that viewers show the last levels up to now.
  if (board_.now() > last_t_) out_ << '#' << board_.now() << '\n';
  out_.flush();
  out_.close();
  // The stream's fail state is sticky, so an earlier failed write shows here too.
  return !out_.fail();
}

void VcdRecorder::on_lines(std::uint16_t levels, std::uint16_t changed) {
  if (!(changed & kRecorded)) return;
  // Changes at one instant share a single timestamp line; the first ones may fall under the
  // constructor's.
  if (board_.now() != last_t_) {
    last_t_ = board_.now();
    out_ << '#' << last_t_ << '\n';
  }
  write_levels(levels, changed & kRecorded);
}

void VcdRecorder::write_levels(std::uint16_t levels, std::uint16_t which) {
  for (const Signal &s : kSignals)
    if (which & s.mask) out_ << ((levels & s.mask) ? '1' : '0') << s.id << '\n';
}

}  // namespace vb
