// The capture report: its plots and tables as text, and the whole page as
// a browser renders it (headless Chromium, no network).
#include "tools/cmos-sim/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "tests/tools/report_test.h"

namespace {

using capture_test::Ran;
using capture_test::ScratchDir;

// The last argument is a target for the number of steps, not a limit. 255 / 5 = 51 becomes a step
// of 50, and 64 / 5 = 12.8 becomes 10, which gives seven ticks. The top tick may stop short of the
// range's end, as 250 does below 255.
TEST(ReportPieces, TicksAreRoundAndCoverTheRange) {
  EXPECT_EQ(cmos_sim::nice_ticks(0, 2, 8), (std::vector<double>{0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2}));
  EXPECT_EQ(cmos_sim::nice_ticks(0, 255, 5), (std::vector<double>{0, 50, 100, 150, 200, 250}));
  EXPECT_EQ(cmos_sim::nice_ticks(0, 64, 5), (std::vector<double>{0, 10, 20, 30, 40, 50, 60}));
  // A range without width still gives one tick, its own value.
  EXPECT_EQ(cmos_sim::nice_ticks(1, 1, 5), (std::vector<double>{1}));
}

TEST(ReportPieces, EscapesTextForHtml) {
  // The ampersands that the other replacements bring in must not be escaped again, so the expected
  // text has each entity exactly once.
  EXPECT_EQ(cmos_sim::html_escape("inSize[3] .ne. <realSize> & \"x\""),
            "inSize[3] .ne. &lt;realSize&gt; &amp; &quot;x&quot;");
}

// Geometry: the plot area is x 64..796, y 16..236 in an 860 x 280 box.
TEST(ReportPieces, PlotsPointsOnTheirAxes) {
  // Both directions are linear: x = 64 + 732 * t / 2 and y = 236 - 220 * v / top, so larger values
  // lie higher up. t = 1 lands at 430; luma 100 of 200 and level 32 of 64 both land at 126.
  const cmos_sim::PlotAxis x{"t", 0, 2}, left{"luma", 0, 200}, right{"level", 0, 64};
  cmos_sim::PlotSeries line{"luma", "#111111", {{0, 0}, {1, 100}, {2, 200}}, false, false};
  cmos_sim::PlotSeries steps{"level", "#222222", {{0, 32}, {1, 64}}, true, true};
  const std::pair<double, double> band{100, 150};
  const std::string svg = cmos_sim::svg_plot("p", x, left, &right, {line, steps}, &band, "band");
  EXPECT_EQ(svg.rfind("<svg id=\"p\" viewBox=\"0 0 860 280\"", 0), 0u);
  EXPECT_NE(
      svg.find("stroke=\"#111111\" stroke-width=\"1.6\" points=\"64.00,236.00 430.00,126.00 796.00,16.00\""),
      std::string::npos)
      << svg;
  // A step series holds its value until the next point, against the right axis.
  EXPECT_NE(svg.find("points=\"64.00,126.00 430.00,126.00 430.00,16.00\""), std::string::npos) << svg;
  // The band is read on the left axis and crosses the whole width: 150 gives 236 - 165 = 71 for
  // the top edge and 100 gives 126, hence the height of 55.
  EXPECT_NE(svg.find("<rect class=\"band\" x=\"64.00\" y=\"71.00\" width=\"732.00\" height=\"55.00\""),
            std::string::npos)
      << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(ReportPieces, SettingsNameEveryChoice) {
  cmos_sim::CaptureOptions o;
  o.width = 640;
  o.height = 480;
  o.mains_hz = 50;
  o.ae = false;
  o.stream_count = 90;
  const auto rows = cmos_sim::settings_table(o);
  // An absent key comes back as "(missing)", so a renamed row fails with a readable mismatch.
  auto value = [&](const std::string &k) {
    for (const auto &[name, v] : rows)
      if (name == k) return v;
    return std::string("(missing)");
  };
  EXPECT_EQ(value("Resolution"), "640x480");
  EXPECT_EQ(value("Mains (exposure table)"), "50 Hz");
  EXPECT_EQ(value("Automatic exposure"), "off");
  EXPECT_EQ(value("Length"), "90 frames");
  EXPECT_EQ(value("Colour levels (R,G,B)"), "32,32,32");
}

// What the page looks like in a browser: a script added to a copy of the page
// counts the decoded images and the drawn plots once everything has loaded.
struct Rendered {
  // -1 marks a count that was never read; no real page can give it.
  int imgs = -1, decoded = -1, svgs = -1, drawn = -1;
};

Rendered render(const ScratchDir &dir, const std::string &page) {
  const std::string html = capture_test::slurp(page);
  // A picture that failed to load also counts as complete, so only a natural width above 0 shows
  // that it was decoded. The result goes into the document as text because the dumped DOM is all
  // that comes back from the browser.
  const std::string check =
      "<script>window.addEventListener('load', () => {"
      "const imgs = [...document.images]; const svgs = [...document.querySelectorAll('svg')];"
      "const r = {imgs: imgs.length, decoded: imgs.filter(i => i.complete && i.naturalWidth > 0).length,"
      " svgs: svgs.length, drawn: svgs.filter(s => [...s.querySelectorAll('polyline')]"
      "   .some(p => p.getBBox().width > 0)).length};"
      "const e = document.createElement('pre'); e.id = 'render-check'; e.textContent = JSON.stringify(r);"
      "document.body.appendChild(e);});</script>";
  // The copy lies beside the page so that relative picture paths still resolve, and the page
  // itself stays as the capture wrote it.
  const std::string copy = std::filesystem::path(page).replace_filename("check.html").string();
  // The temporary stream closes at the end of this statement, so the copy is complete before the
  // browser opens it. The replacement is a format string in which a dollar sign is special; the
  // script must not contain one.
  std::ofstream(copy) << std::regex_replace(html, std::regex("</body>"), check + "</body>");
  std::string cmd =
      "chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --user-data-dir=" +
      (dir / ("profile" + std::to_string(::rand()))) + " --dump-dom file://" + copy;
  // Chromium refuses to start its sandbox as root, which is common in containers.
  if (::geteuid() == 0) cmd += " --no-sandbox";
  Ran r = capture_test::run(dir, "timeout 120 " + cmd);
  std::smatch m;
  Rendered out;
  if (r.status != 0 || !std::regex_search(r.out, m, std::regex("<pre id=\"render-check\">([^<]*)</pre>"))) {
    // ADD_FAILURE rather than FAIL, since FAIL returns without a value and this function must
    // return one. The caller goes on with counts of -1.
    ADD_FAILURE() << "chromium: status " << r.status << "\n" << r.err.substr(0, 2000);
    return out;
  }
  const auto j = nlohmann::json::parse(m[1].str());
  return {j["imgs"], j["decoded"], j["svgs"], j["drawn"]};
}

TEST(Report, OpensInABrowserWithItsPlotsAndThumbnails) {
  REQUIRE_TOOL("chromium");
  ScratchDir dir;
  cmos_sim::CaptureOptions o;
  o.width = 160;
  o.height = 128;
  o.stream_count = 50;
  o.report = dir / "report";
  o.command_line = "cmos-sim capture --res 160x128 --stream-count 50 --report report";
  const cmos_sim::CaptureResult r = cmos_sim::run_capture(o);
  ASSERT_EQ(r.status, cmos_sim::kCaptureOk) << r.error;

  // Thumbnails: decimated to between 20 and 40, the last frame included.
  ASSERT_GE(r.thumbnails.size(), 20u);
  // With at least 20 entries, front(), back() and the later index 3 are valid.
  ASSERT_LE(r.thumbnails.size(), 40u);
  EXPECT_EQ(r.thumbnails.front().frame, 0u);
  EXPECT_EQ(r.thumbnails.back().frame, 49u);
  for (const auto &t : r.thumbnails) EXPECT_TRUE(std::filesystem::exists(o.report + "/" + t.file)) << t.file;

  const std::string html = capture_test::slurp(o.report + "/index.html");
  // Even a namespace URI in an svg tag would trip this search.
  EXPECT_EQ(html.find("http"), std::string::npos) << "the page needs no network";
  EXPECT_NE(html.find("<code>cmos-sim capture --res 160x128 --stream-count 50 --report report</code>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><th>Frames delivered</th><td>50</td></tr>"), std::string::npos);

  // The numbers beside the page.
  const auto summary = nlohmann::json::parse(capture_test::slurp(o.report + "/summary.json"));
  EXPECT_EQ(summary["delivered"], 50);
  EXPECT_EQ(summary["thumbnails"].size(), r.thumbnails.size());
  std::ifstream csv(o.report + "/frames.csv");
  std::string line;
  int lines = 0;
  // Sets, so a buffer whose size changed between frames would show two values.
  std::map<std::string, std::set<std::string>> header_sizes;  // by buffer
  while (std::getline(csv, line)) {
    if (lines++ == 0) {
      EXPECT_EQ(
          line,
          "index,t_us,t_s,buf,addr,width,height,frameRate,bitRate,headerSize,timeStamp,imageSize,mean_luma,"
          "level");
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    // Indexes 3 and 9 below are buf and headerSize in the heading; fewer cells would put them out
    // of bounds.
    ASSERT_EQ(cells.size(), 14u) << line;
    header_sizes[cells[3]].insert(cells[9]);
  }
  EXPECT_EQ(lines, 51) << "a header and one line a frame";
  // As the driver writes it: headerSize 32 in the first buffer's header only.
  EXPECT_EQ(header_sizes, (std::map<std::string, std::set<std::string>>{{"0", {"32"}}, {"1", {"0"}}}));
  // 50 frames shared by two buffers make 25 each.
  EXPECT_NE(html.find("<tr><td>0</td><td>0x900000</td><td>25</td><td>32</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>1</td><td>0x996020</td><td>25</td><td>0</td></tr>"), std::string::npos);

  const Rendered page = render(dir, o.report + "/index.html");
  EXPECT_EQ(page.imgs, static_cast<int>(r.thumbnails.size()));
  EXPECT_EQ(page.decoded, page.imgs);
  EXPECT_EQ(page.svgs, 2);
  EXPECT_EQ(page.drawn, 2);

  // The check sees a missing picture.
  std::filesystem::remove(o.report + "/" + r.thumbnails[3].file);
  // The picture's element is still in the page, so the image count stays and only the decoded
  // count drops by one.
  const Rendered broken = render(dir, o.report + "/index.html");
  EXPECT_EQ(broken.imgs, page.imgs);
  EXPECT_EQ(broken.decoded, page.imgs - 1);
}

}  // namespace
