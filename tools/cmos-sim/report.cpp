/*
 * Turns one finished capture into three texts, an HTML page, a CSV table and a JSON summary, and
 * writes them into one directory. write_report() is the entry: it asks a helper for each section
 * of the page, joins the fragments and then saves the files in turn. The plot helpers reduce the
 * capture's records to series and marks in seconds since the start, and svg_plot() maps those to
 * drawing coordinates. The helpers share no mutable state, so their order matters only for the
 * layout of the page.
 */
#include "tools/cmos-sim/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ae/ae.h"
#include "tools/cmos-sim/capture_files.h"
#include "tools/cmos-sim/capture_session.h"

namespace cmos_sim {

namespace {

// Plot geometry in SVG user units.
constexpr double kW = 860, kH = 280;
// The margins leave a plot area of 732 by 220 units: 860 - 64 - 64 and 280 - 16 - 44. Tick labels
// and axis titles are drawn inside the margins.
constexpr double kLeft = 64, kRight = 64, kTop = 16, kBottom = 44;
// More points than this in one series are thinned evenly.
constexpr std::size_t kMaxPoints = 2000;

// The mean luma band automatic exposure aims at for mid levels (the
// module's band of the Y value, Y being half the mean luma rounded down:
// Y 48..64 is luma 96 to 129.99).
constexpr AeBand kBand = AeBandFor(32);
// Halving rounds down, so a Y value of `upper` covers lumas up to just below 2 * (upper + 1).
// Without the + 1 the band would end too early.
constexpr double kBandLo = 2.0 * kBand.lower, kBandHi = 2.0 * (kBand.upper + 1);

// Fixed decimals, never an exponent. Text beyond 31 characters would be cut off by the buffer.
std::string num(double v, int decimals = 2) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// %g drops trailing zeros, so 50 prints as "50" and 2.5 as "2.5". Values within 1e-9 of zero print
// as "0" instead of rounding residue such as 1e-17.
std::string tick_label(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
  return b;
}

// The subtraction is unsigned: a time before the origin would wrap to a huge number, so it is
// reported as 0.
double seconds(std::uint64_t t_ns, std::uint64_t origin) {
  return t_ns >= origin ? static_cast<double>(t_ns - origin) / 1e9 : 0.0;
}

// Picks kMaxPoints of the original points at equal index distances and averages nothing. The step
// is computed between the ends, so both survive: with 4000 points it is 3999 / 1999, giving index
// 0 for i = 0 and 3999 for i = 1999.
std::vector<std::pair<double, double>> thinned(const std::vector<std::pair<double, double>> &pts) {
  if (pts.size() <= kMaxPoints) return pts;
  std::vector<std::pair<double, double>> out;
  const double step = static_cast<double>(pts.size() - 1) / static_cast<double>(kMaxPoints - 1);
  for (std::size_t i = 0; i < kMaxPoints; ++i)
    out.push_back(pts[static_cast<std::size_t>(std::lround(i * step))]);
  return out;
}

// Fixes the option name for write_whole_file(), so a failure is reported against --report
// whichever of the files it concerns.
bool write_file(const std::filesystem::path &path, const std::string &text, std::string &err) {
  return write_whole_file("--report", path.string(), text, err);
}

// Rows are built as plain text and escaped in one place, the loop at the end. Escaping a value
// here as well would show the entities on the page.
std::string summary_rows(const CaptureResult &r) {
  const CaptureSummary &s = r.summary;
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Frames delivered", std::to_string(s.delivered)},
      {"Frames dropped",
       std::to_string(s.dropped) + " (of " + std::to_string(s.written) + " the preview engine wrote)"},
      {"Virtual duration", num(s.virtual_s, 3) + " s"},
      {"Delivered frame rate", num(s.mean_fps) + " frames/s"},
      {"Exposure level", std::to_string(s.level_start) + " \u2192 " + std::to_string(s.level_end) + ", " +
                             std::to_string(s.level_steps) + (s.level_steps == 1 ? " step" : " steps") +
                             ", range " + std::to_string(s.level_min) + ".." + std::to_string(s.level_max)},
      {"Automatic exposure", exposure_text(s)},
      {"Final mean luma",
       num(s.final_luma, 1) + " (Y value " + std::to_string(static_cast<int>(s.final_luma) / 2) + ")"},
      {"Sensor commits", std::to_string(s.sensor_commits)},
      {"I2C transactions", std::to_string(s.i2c_transactions)},
      {"Kernel messages", std::to_string(s.kernel_messages)},
      {"Board faults", std::to_string(s.faults)},
      {"Wall time", num(s.wall_s, 3) + " s"},
      {"Speed", num(s.speed, 1) + " \u00d7 real time"},
      {"Outcome", outcome_text(r)},
  };
  std::string html;
  for (const auto &[k, v] : rows)
    html += "<tr><th>" + html_escape(k) + "</th><td>" + html_escape(v) + "</td></tr>\n";
  return html;
}

// The dropped frames and the changes the user asked for, on the time axis.
std::vector<PlotMark> marks(const CaptureResult &r) {
  // Drops go in before changes, so a change's line is painted over a drop's tick at the same
  // moment. The empty label is what makes svg_plot() draw a short tick.
  std::vector<PlotMark> out;
  for (std::uint64_t t : r.drops) out.push_back({seconds(t, r.summary.start_ns), "", "#d62728"});
  for (const ControlChange &c : r.changes)
    out.push_back({seconds(c.t_ns, r.summary.start_ns), c.label, "#555555"});
  return out;
}

std::string exposure_plot(const CaptureResult &r) {
  const CaptureSummary &s = r.summary;
  const std::uint64_t t0 = s.start_ns;
  // At least one millisecond, because svg_plot() divides by the width of the x axis and a capture
  // may stop at the time it started.
  const double span = std::max(seconds(s.stop_ns, t0), 1e-3);
  PlotSeries luma{"mean luma (left)", "#1f77b4", {}, false, false};
  for (const FrameRecord &f : r.frames) luma.points.emplace_back(seconds(f.t_ns, t0), f.mean_luma);
  PlotSeries level{"exposure level (right)", "#d62728", {}, true, true};
  for (const LevelChange &c : r.levels) level.points.emplace_back(seconds(c.t_ns, t0), c.level);
  // Levels are recorded as changes, so the last one still holds at the stop. Repeating it at the
  // right edge carries the line to the end of the plot.
  if (!level.points.empty()) level.points.emplace_back(span, level.points.back().second);
  const PlotAxis x{"virtual time since the start (s)", 0, span};
  const PlotAxis left{"mean luma", 0, 255};
  const PlotAxis right{"exposure level", 0, 64};
  const std::pair<double, double> band{kBandLo, kBandHi};
  return svg_plot("plot-exposure", x, left, &right, {luma, level}, &band,
                  "target band (mean luma " + num(kBandLo, 0) + ".." + num(kBandHi, 0) + ")", marks(r));
}

std::string rate_plot(const CaptureResult &r) {
  const CaptureSummary &s = r.summary;
  const std::uint64_t t0 = s.start_ns;
  const double span = std::max(seconds(s.stop_ns, t0), 1e-3);
  PlotSeries measured{"measured (1 / frame interval)", "#2ca02c", {}, false, false};
  PlotSeries header{"frameRate in the header", "#9467bd", {}, false, true};
  double top = 10;
  for (std::size_t i = 0; i < r.frames.size(); ++i) {
    const FrameRecord &f = r.frames[i];
    header.points.emplace_back(seconds(f.t_ns, t0), f.frameRate);
    top = std::max(top, static_cast<double>(f.frameRate));
    // The first frame has no interval. A time equal to or before the previous one is skipped too:
    // it would divide by zero or wrap the unsigned difference. A gap of 40,000,000 ns gives 1e9 /
    // 4e7 = 25 frames per second.
    if (i == 0 || f.t_ns <= r.frames[i - 1].t_ns) continue;
    const double fps = 1e9 / static_cast<double>(f.t_ns - r.frames[i - 1].t_ns);
    measured.points.emplace_back(seconds(f.t_ns, t0), fps);
    top = std::max(top, fps);
  }
  // The header rate is drawn in steps, so its last value is extended to the end of the capture
  // like the exposure level.
  if (!header.points.empty()) header.points.emplace_back(span, header.points.back().second);
  const PlotAxis x{"virtual time since the start (s)", 0, span};
  // Leaves 15% headroom and rounds up to a multiple of 5: a top of 25 gives 28.75 and so an axis
  // to 30. The starting top of 10 makes 15 the lowest axis end.
  const PlotAxis left{"frames per second", 0, std::ceil(top * 1.15 / 5) * 5};
  return svg_plot("plot-rate", x, left, nullptr, {measured, header}, nullptr, {}, marks(r));
}

// The headers as each pool buffer carried them: the settings update writes
// headerSize into the buffer current then only (at the start: the first), so
// the others say 0.
std::string header_table(const CaptureResult &r) {
  // One table row for each buffer index, sorted by the map. The address is the one seen last, and
  // sizes holds each distinct headerSize in order of first appearance.
  struct Seen {
    std::uint32_t addr = 0;
    std::uint64_t frames = 0;
    std::vector<unsigned> sizes;
  };
  std::map<std::uint32_t, Seen> bufs;
  for (const FrameRecord &f : r.frames) {
    Seen &b = bufs[f.buf];
    b.addr = f.addr;
    ++b.frames;
    if (std::find(b.sizes.begin(), b.sizes.end(), f.headerSize) == b.sizes.end())
      b.sizes.push_back(f.headerSize);
  }
  // Without frames there is neither a table nor the note below it; the caller's heading still
  // appears.
  if (bufs.empty()) return {};
  std::string html =
      "<table id=\"headers\">\n<tr><th>Buffer</th><th>Address</th><th>Frames</th><th>headerSize</th></tr>\n";
  for (const auto &[buf, b] : bufs) {
    std::string sizes;
    for (unsigned v : b.sizes) sizes += (sizes.empty() ? "" : ", ") + std::to_string(v);
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%x", b.addr);
    html += "<tr><td>" + std::to_string(buf) + "</td><td>" + addr + "</td><td>" + std::to_string(b.frames) +
            "</td><td>" + sizes + "</td></tr>\n";
  }
  return html +
         "</table>\n<p>The module writes headerSize (32) only into the buffer current when the settings are "
         "applied (at the start: the first buffer); the other buffers' headers keep 0 there.</p>\n";
}

std::string contact_sheet(const CaptureResult &r) {
  if (r.thumbnails.empty()) return "<p>No frame was delivered.</p>\n";
  std::string html = "<div class=\"sheet\">\n";
  for (const Thumbnail &t : r.thumbnails) {
    // The file name is used as a relative link, so it must resolve from the directory that holds
    // index.html.
    html += "<figure><img src=\"" + html_escape(t.file) + "\" width=\"" + std::to_string(t.width) +
            "\" height=\"" + std::to_string(t.height) + "\" alt=\"frame " + std::to_string(t.frame) +
            "\"><figcaption>#" + std::to_string(t.frame) + " &middot; " +
            num(seconds(t.t_ns, r.summary.start_ns)) + " s &middot; luma " + num(t.mean_luma, 1) +
            "</figcaption></figure>\n";
  }
  return html + "</div>\n";
}

std::string frames_csv(const CaptureResult &r) {
  // t_us is the trace's time base (virtual microseconds since power-on);
  // t_s counts from the start of capture. buf is the pool's buffer index,
  // as in the trace's frame events; addr its address.
  std::string csv =
      "index,t_us,t_s,buf,addr,width,height,frameRate,bitRate,headerSize,timeStamp,imageSize,mean_luma,"
      "level\n";
  for (const FrameRecord &f : r.frames) {
    // The arguments must stay in the order of the column names above. Even with every integer at
    // its full width the line fits the 240 bytes, and the fields are numbers, so no CSV quoting is
    // needed.
    char line[240];
    std::snprintf(line, sizeof line, "%llu,%llu,%.6f,%u,0x%x,%u,%u,%u,%u,%u,%u,%u,%.2f,%u\n",
                  static_cast<unsigned long long>(f.index), static_cast<unsigned long long>(f.t_ns / 1000),
                  seconds(f.t_ns, r.summary.start_ns), f.buf, f.addr, f.width, f.height, f.frameRate,
                  f.bitRate, f.headerSize, f.timeStamp, f.imageSize, f.mean_luma, f.level);
    csv += line;
  }
  return csv;
}

std::string summary_json(const CaptureOptions &o, const CaptureResult &r) {
  const CaptureSummary &s = r.summary;
  // ordered_json keeps the insertion order, so the keys appear in the file in the order of the
  // assignments below.
  nlohmann::ordered_json j;
  j["command"] = o.command_line;
  nlohmann::ordered_json settings;
  settings["width"] = o.width;
  settings["height"] = o.height;
  settings["brightness"] = o.brightness;
  settings["color"] = {o.color_r, o.color_g, o.color_b};
  settings["bitrate"] = o.bitrate;
  settings["mains_hz"] = o.mains_hz;
  settings["ae"] = o.ae;
  settings["scene"] = o.scene;
  settings["light"] = o.light;
  // Only the limit that governed the capture is written: a frame count if one was given, otherwise
  // the seconds. A reader of the JSON must expect either key.
  if (o.stream_count) {
    settings["frames"] = *o.stream_count;
  } else {
    settings["seconds"] = o.seconds;
  }
  settings["rt"] = o.rt;
  j["settings"] = settings;
  j["status"] = r.status;
  j["error"] = r.error;
  j["outcome"] = outcome_text(r);
  j["delivered"] = s.delivered;
  j["written"] = s.written;
  j["dropped"] = s.dropped;
  // Times in the trace's base: virtual microseconds since power-on.
  j["start_us"] = s.start_ns / 1000;
  j["stop_us"] = s.stop_ns / 1000;
  // Made an array explicitly, because a default JSON value that received no elements would be
  // written as null instead of [].
  nlohmann::ordered_json drops = nlohmann::ordered_json::array();
  for (std::uint64_t t : r.drops) drops.push_back(t / 1000);
  j["drop_us"] = drops;
  j["virtual_s"] = s.virtual_s;
  j["mean_fps"] = s.mean_fps;
  // A braced list of pairs that each start with a string becomes a JSON object, not an array of
  // arrays.
  j["level"] = {{"start", s.level_start},
                {"end", s.level_end},
                {"steps", s.level_steps},
                {"min", s.level_min},
                {"max", s.level_max}};
  j["ae"] = {
      {"on", s.ae_on}, {"settled", s.settled}, {"level", s.settled_level}, {"after_s", s.settled_after_s}};
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  for (const ControlChange &c : r.changes)
    changes.push_back({{"t_us", c.t_ns / 1000}, {"change", c.label}, {"result", c.result}});
  j["changes"] = changes;
  j["final_luma"] = s.final_luma;
  j["sensor_commits"] = s.sensor_commits;
  j["i2c_transactions"] = s.i2c_transactions;
  j["kernel_log"] = r.kernel_log;
  j["faults"] = r.faults;
  j["wall_s"] = s.wall_s;
  j["speed"] = s.speed;
  nlohmann::ordered_json thumbs = nlohmann::ordered_json::array();
  for (const Thumbnail &t : r.thumbnails) thumbs.push_back({{"file", t.file}, {"frame", t.frame}});
  j["thumbnails"] = thumbs;
  return j.dump(2) + "\n";
}

// Placed inside the page's own style element, so the report needs no separate style sheet. The
// .sheet rule and the svg text rule apply to markup from contact_sheet() and svg_plot().
constexpr const char *kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 24px auto; max-width: 900px; color: #222; }
h1 { font-size: 22px; } h2 { font-size: 17px; margin-top: 28px; border-bottom: 1px solid #ddd; }
code, pre { font: 12px/1.4 ui-monospace, monospace; }
pre { background: #f6f6f6; padding: 8px; overflow-x: auto; }
table { border-collapse: collapse; } th, td { text-align: left; padding: 2px 12px 2px 0; vertical-align: top; }
th { font-weight: 600; }
.sheet { display: flex; flex-wrap: wrap; gap: 8px; }
figure { margin: 0; } figcaption { font-size: 11px; color: #555; }
svg text { font: 11px system-ui, sans-serif; fill: #333; }
)";

}  // namespace

// Works one input character at a time, so an inserted "&amp;" is not escaped again: a<b&c becomes
// a&lt;b&amp;c. Single quotes pass unchanged, so attributes holding the result must use double
// quotes. Bytes outside ASCII are copied as they are, which keeps UTF-8 intact. Calling it twice
// on one text escapes twice.
std::string html_escape(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Returns plain text in display order; whoever puts it into HTML must escape it, as write_report()
// does. Streams are used because they print a floating value briefly, 2.5 where std::to_string
// gives 2.500000.
std::vector<std::pair<std::string, std::string>> settings_table(const CaptureOptions &o) {
  std::ostringstream light;
  light << o.light;
  std::ostringstream length;
  if (o.stream_count) {
    length << *o.stream_count << " frames";
  } else {
    length << o.seconds << " s";
  }
  return {
      {"Resolution", std::to_string(o.width) + "x" + std::to_string(o.height)},
      {"Brightness level", std::to_string(o.brightness)},
      {"Colour levels (R,G,B)",
       std::to_string(o.color_r) + "," + std::to_string(o.color_g) + "," + std::to_string(o.color_b)},
      {"Bit rate", std::to_string(o.bitrate)},
      {"Mains (exposure table)", std::to_string(o.mains_hz) + " Hz"},
      {"Automatic exposure", o.ae ? "on" : "off"},
      {"Scene", o.scene},
      {"Light", light.str()},
      {"Length", length.str()},
      {"Paced to the wall clock", o.rt ? "yes" : "no"},
  };
}

std::vector<double> nice_ticks(double lo, double hi, int count) {
  std::vector<double> ticks;
  // Written as a negation so that a NaN bound lands here too. An empty or reversed range gives a
  // single tick at lo, which also keeps log10 below away from zero and negative numbers.
  if (!(hi > lo) || count < 1) return {lo};
  const double raw = (hi - lo) / count;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  // The round step whose number of intervals comes closest to `count`.
  double step = mag;
  // For 0..255 and a count of 5, raw is 51 and mag is 10. The steps 10, 20, 25, 50 and 100 give
  // 25.5, 12.75, 10.2, 5.1 and 2.55 intervals, so 50 wins. The comparison is strict, so a tie
  // keeps the smaller step.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (std::abs((hi - lo) / (m * mag) - count) < std::abs((hi - lo) / step - count)) step = m * mag;
  }
  // The small tolerance keeps a tick that falls exactly on lo when the division lands slightly
  // above a whole number.
  const long first = std::lround(std::ceil(lo / step - 1e-9));
  // Each tick is computed as i * step, so rounding errors do not add up along the axis. Ticks stay
  // within the range: 0..255 by 50 ends at 250, with no tick at 255.
  for (long i = first; i * step <= hi + step * 1e-9; ++i) ticks.push_back(i == 0 ? 0.0 : i * step);
  return ticks;
}

// SVG paints in document order, so the frame and band come first, then axes, marks, lines and the
// legend on top. Each axis used must have hi greater than lo, because the scaling divides by the
// difference.
std::string svg_plot(const std::string &id, const PlotAxis &x, const PlotAxis &left, const PlotAxis *right,
                     const std::vector<PlotSeries> &series, const std::pair<double, double> *band,
                     const std::string &band_label, const std::vector<PlotMark> &marks) {
  const double pw = kW - kLeft - kRight, ph = kH - kTop - kBottom;
  // Not clamped, unlike sy: an x outside the axis lands outside the plot area, which is why marks
  // are filtered by range before they are drawn.
  auto sx = [&](double v) { return kLeft + (v - x.lo) / (x.hi - x.lo) * pw; };
  // SVG's y grows downwards, so the value is subtracted from the bottom edge. On a 0..255 axis, 0
  // maps to 236, 127.5 to 126 and 255 to 16. Values outside the axis are drawn on its edge.
  auto sy = [&](const PlotAxis &a, double v) {
    return kTop + ph - (std::clamp(v, a.lo, a.hi) - a.lo) / (a.hi - a.lo) * ph;
  };
  std::string svg = "<svg id=\"" + html_escape(id) + "\" viewBox=\"0 0 " + num(kW, 0) + " " + num(kH, 0) +
                    "\" width=\"" + num(kW, 0) + "\" height=\"" + num(kH, 0) + "\" role=\"img\">\n";
  svg += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(pw) + "\" height=\"" +
         num(ph) + "\" fill=\"#fff\" stroke=\"#999\"/>\n";
  if (band) {
    // The band's upper value has the smaller y, so the rectangle starts there and its height is y0
    // - y1. For 96..130 on 0..255 that is 153.18 - 123.84, about 29.3 units.
    const double y1 = sy(left, band->second), y0 = sy(left, band->first);
    svg += "<rect class=\"band\" x=\"" + num(kLeft) + "\" y=\"" + num(y1) + "\" width=\"" + num(pw) +
           "\" height=\"" + num(y0 - y1) + "\" fill=\"#1f77b4\" fill-opacity=\"0.10\"/>\n";
    if (!band_label.empty())
      svg += "<text x=\"" + num(kLeft + 6) + "\" y=\"" + num(y1 - 3) + "\">" + html_escape(band_label) +
             "</text>\n";
  }
  for (double t : nice_ticks(x.lo, x.hi, 8)) {
    svg += "<line x1=\"" + num(sx(t)) + "\" y1=\"" + num(kTop + ph) + "\" x2=\"" + num(sx(t)) + "\" y2=\"" +
           num(kTop + ph + 4) + "\" stroke=\"#666\"/><text x=\"" + num(sx(t)) + "\" y=\"" +
           num(kTop + ph + 16) + "\" text-anchor=\"middle\">" + tick_label(t) + "</text>\n";
  }
  svg += "<text x=\"" + num(kLeft + pw / 2) + "\" y=\"" + num(kH - 6) + "\" text-anchor=\"middle\">" +
         html_escape(x.label) + "</text>\n";
  // Draws the ticks and title of one vertical axis. The side decides which way the ticks point and
  // how the text is anchored, so labels grow away from the plot. The y + 4 lowers the text
  // baseline to centre a label on its tick.
  auto y_axis = [&](const PlotAxis &a, bool at_right) {
    const double xa = at_right ? kLeft + pw : kLeft;
    for (double t : nice_ticks(a.lo, a.hi, 5)) {
      const double y = sy(a, t);
      svg += "<line x1=\"" + num(xa) + "\" y1=\"" + num(y) + "\" x2=\"" + num(at_right ? xa + 4 : xa - 4) +
             "\" y2=\"" + num(y) + "\" stroke=\"#666\"/><text x=\"" + num(at_right ? xa + 7 : xa - 7) +
             "\" y=\"" + num(y + 4) + "\" text-anchor=\"" + (at_right ? "start" : "end") + "\">" +
             tick_label(t) + "</text>\n";
    }
    // The title is rotated around its own anchor point, so it turns in place at mid-height and
    // reads from bottom to top.
    const double lx = at_right ? kW - 14 : 14, ly = kTop + ph / 2;
    svg += "<text x=\"" + num(lx) + "\" y=\"" + num(ly) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 " + num(lx) + " " + num(ly) + ")\">" +
           html_escape(a.label) + "</text>\n";
  };
  y_axis(left, false);
  if (right) y_axis(*right, true);

  for (const PlotMark &m : marks) {
    if (m.x < x.lo || m.x > x.hi) continue;
    const double mx = sx(m.x);
    if (m.label.empty()) {
      svg += "<line class=\"mark\" x1=\"" + num(mx) + "\" y1=\"" + num(kTop + ph - 10) + "\" x2=\"" +
             num(mx) + "\" y2=\"" + num(kTop + ph) + "\" stroke=\"" + m.colour + "\"/>\n";
    } else {
      svg += "<line class=\"mark\" x1=\"" + num(mx) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(mx) +
             "\" y2=\"" + num(kTop + ph) + "\" stroke=\"" + m.colour +
             "\" stroke-dasharray=\"3,3\"/><text x=\"" + num(mx + 3) + "\" y=\"" + num(kTop + ph - 4) +
             "\">" + html_escape(m.label) + "</text>\n";
    }
  }
  double legend_x = kLeft + 8;
  for (const PlotSeries &s : series) {
    // A series that asks for the right axis falls back to the left one when no right axis was
    // passed.
    const PlotAxis &a = s.right_axis && right ? *right : left;
    std::string pts;
    const auto points = thinned(s.points);
    for (std::size_t i = 0; i < points.size(); ++i) {
      // A stepped series gets an extra corner at the new x with the old y. Level 20 at 0 s and 21
      // at 1 s is drawn through (0,20), (1,20) and (1,21), not as a slope. Corners are added after
      // thinning, so such a line can have up to 3999 points.
      if (s.steps && i > 0) pts += num(sx(points[i].first)) + "," + num(sy(a, points[i - 1].second)) + " ";
      pts += num(sx(points[i].first)) + "," + num(sy(a, points[i].second)) + " ";
    }
    // A series without points gets no line but keeps its legend entry. pop_back() removes the
    // trailing space.
    if (!pts.empty()) {
      pts.pop_back();
      svg += "<polyline class=\"series\" fill=\"none\" stroke=\"" + s.colour +
             "\" stroke-width=\"1.6\" points=\"" + pts + "\"/>\n";
    }
    svg += "<rect x=\"" + num(legend_x) + "\" y=\"" + num(kTop + 8) + "\" width=\"12\" height=\"3\" fill=\"" +
           s.colour + "\"/><text x=\"" + num(legend_x + 16) + "\" y=\"" + num(kTop + 13) + "\">" +
           html_escape(s.name) + "</text>\n";
    // Estimates the text width at 6.2 units a byte, plus 24 for the swatch and gaps. "mean luma
    // (left)" has 16 bytes, so the next entry starts 123.2 units further right.
    legend_x += 24 + 6.2 * static_cast<double>(s.name.size());
  }
  return svg + "</svg>\n";
}

bool write_report(const std::string &dir, const CaptureOptions &o, const CaptureResult &r, std::string &err) {
  const std::filesystem::path d(dir);
  std::string settings;
  for (const auto &[k, v] : settings_table(o))
    settings += "<tr><th>" + html_escape(k) + "</th><td>" + html_escape(v) + "</td></tr>\n";
  std::string log;
  for (const std::string &l : r.kernel_log) log += html_escape(l) + "\n";
  // An empty log gets a placeholder because its section is always shown, whereas the faults
  // section is left out when there are none.
  if (log.empty()) log = "(no messages)\n";
  std::string faults;
  for (const std::string &f : r.faults) faults += html_escape(f) + "\n";

  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  html +=
      "<title>cmos-sim capture report</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  html += "<h1>Capture report</h1>\n<p><code>" + html_escape(o.command_line) + "</code></p>\n";
  html += "<h2 id=\"summary\">Summary</h2>\n<table>\n" + summary_rows(r) + "</table>\n";
  html += "<h2 id=\"settings\">Settings</h2>\n<table>\n" + settings + "</table>\n";
  html += "<h2 id=\"exposure\">Exposure level and mean luma</h2>\n" + exposure_plot(r);
  html += "<h2 id=\"rate\">Frame rate</h2>\n" + rate_plot(r);
  html += "<h2 id=\"frames\">Frames</h2>\n" + contact_sheet(r);
  html += "<h2 id=\"buffers\">Frame headers by buffer</h2>\n" + header_table(r);
  html += "<h2 id=\"kernel\">Kernel log</h2>\n<pre id=\"kernel-log\">" + log + "</pre>\n";
  if (!faults.empty()) html += "<h2 id=\"faults\">Board faults</h2>\n<pre>" + faults + "</pre>\n";
  html +=
      "<p>The same numbers: <a href=\"frames.csv\">frames.csv</a> (one line a frame), "
      "<a href=\"summary.json\">summary.json</a>.</p>\n";
  html += "</body>\n</html>\n";

  // The chain stops at the first failure, so err holds that file's reason and the later texts are
  // not even built. Files written before it stay in the directory.
  return write_file(d / "index.html", html, err) && write_file(d / "frames.csv", frames_csv(r), err) &&
         write_file(d / "summary.json", summary_json(o, r), err);
}

}  // namespace cmos_sim
