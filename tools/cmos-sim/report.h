// The capture report: a directory with index.html that any browser opens
// without a network (inline SVG plots, PNG thumbnails beside it), plus the
// same numbers as frames.csv and summary.json for other tools.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/cmos-sim/capture.h"

namespace cmos_sim {

// Writes index.html, frames.csv and summary.json into `dir` (which exists;
// the thumbnails are there already). False and the reason on failure.
bool write_report(const std::string &dir, const CaptureOptions &o, const CaptureResult &r, std::string &err);

// The pieces, for tests and for other pages.
std::string html_escape(const std::string &s);
std::vector<std::pair<std::string, std::string>> settings_table(const CaptureOptions &o);

struct PlotAxis {
  std::string label;
  double lo = 0;
  double hi = 1;
};

struct PlotSeries {
  std::string name;
  std::string colour;
  std::vector<std::pair<double, double>> points;  // (x, y)
  bool right_axis = false;                        // against the right axis
  bool steps = false;                             // holds each value until the next
};

// A moment on the x axis: a tick at the foot of the plot without a label
// (a dropped frame), a dashed line with its label otherwise (a change).
struct PlotMark {
  double x = 0;
  std::string label;
  std::string colour;
};

// A line plot as an inline <svg> element with axes, ticks, a legend, an
// optional shaded band (lo..hi on the left axis) and marks.
std::string svg_plot(const std::string &id, const PlotAxis &x, const PlotAxis &left, const PlotAxis *right,
                     const std::vector<PlotSeries> &series, const std::pair<double, double> *band = nullptr,
                     const std::string &band_label = {}, const std::vector<PlotMark> &marks = {});

// Round tick values covering lo..hi, about `count` of them.
std::vector<double> nice_ticks(double lo, double hi, int count);

}  // namespace cmos_sim
