/*
 * Holds the bench's whole web page as one string and hands out copies with the run's token filled
 * in. In the browser, init() builds the controls from /api/ctrls, then fills in the old log lines
 * and the board settings. After that, user input goes out as POSTs to /api/ioctl and /api/board,
 * while pictures arrive through the img element and everything that changes arrives as named
 * events on /events. Plots are redrawn from collected samples every 250 ms, and the module state
 * is fetched once a second.
 */
#include "tools/cmos-sim/serve_page.h"

namespace cmos_sim {

namespace {

// This text must match the content attribute of the cmos-token meta tag in kPage exactly. The
// script reads the token from that tag when it loads and sends it as X-CMOS-Token with each POST;
// GET requests go without it. Only the first occurrence is replaced, so the mark must not appear
// earlier in the page, for instance in a comment or the title. If the two spellings drift apart,
// the page still loads and shows live pictures, but its POSTs are refused with 403.
constexpr const char *kTokenMark = "@TOKEN@";

// A raw string, so backslashes such as those in "\n" and /\W+/g reach the browser unchanged; the
// page itself must never contain the closing sequence of the literal. Paths, event names and JSON
// fields in the script have to agree with the routes and the bench. Sliders update their number on
// "input" but send on "change", so one drag makes one request. Values set by init() fire no change
// event and are not posted back. The luma band follows the level: bandFor(5) is 86..128,
// bandFor(32) is 96..128 and bandFor(53) is 96..138.
constexpr const char *kPage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="cmos-token" content="@TOKEN@">
<title>cmos-sim serve</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #f4f4f2; color: #222; }
  header { background: #2d3a45; color: #fff; padding: 8px 16px; }
  header h1 { font-size: 17px; margin: 0; display: inline; }
  header span { margin-left: 16px; opacity: .8; }
  main { display: grid; grid-template-columns: minmax(330px, 660px) 1fr; gap: 12px; padding: 12px; }
  section { background: #fff; border: 1px solid #ccd; border-radius: 4px; padding: 8px 12px; margin-bottom: 12px; }
  h2 { font-size: 14px; margin: 4px 0 8px; }
  #live { width: 100%; image-rendering: pixelated; background: #000; min-height: 120px; }
  .ctl { display: grid; grid-template-columns: 150px 1fr 60px; align-items: center; gap: 6px; margin: 3px 0; }
  .ctl output { font-variant-numeric: tabular-nums; }
  button { margin-right: 4px; }
  canvas { width: 100%; height: 90px; display: block; border-bottom: 1px solid #eee; }
  pre { max-height: 160px; overflow: auto; background: #111; color: #dfd; padding: 6px; margin: 0; font-size: 12px; }
  #faults { color: #fbb; }
  table { border-collapse: collapse; width: 100%; font-size: 12px; }
  td, th { text-align: left; padding: 1px 6px; border-bottom: 1px solid #eee; }
  .bad { color: #b00; }
  #state { font-size: 12px; }
</style>
</head>
<body>
<header><h1>cmos-sim serve</h1><span id="status">connecting</span></header>
<main>
<div>
  <section>
    <img id="live" src="/stream.mjpg" alt="the live picture">
    <div id="frameinfo">no frame yet</div>
  </section>
  <section>
    <h2>Exposure level, mean luma (target band shaded), frame rate</h2>
    <canvas id="plot_level" width="640" height="90"></canvas>
    <canvas id="plot_luma" width="640" height="90"></canvas>
    <canvas id="plot_fps" width="640" height="90"></canvas>
  </section>
  <section>
    <h2>Kernel log</h2>
    <pre id="klog"></pre>
    <h2>Board faults</h2>
    <pre id="faults"></pre>
  </section>
</div>
<div>
  <section>
    <h2>Driver controls (ioctl on /dev/cmos0)</h2>
    <div id="controls"></div>
  </section>
  <section>
    <h2>Board</h2>
    <div class="ctl"><label for="b_scene">Scene</label>
      <select id="b_scene"><option>bars</option><option>gradient</option><option>checker</option>
      <option value="checker-moving">checker, moving</option><option>grey</option></select><span></span></div>
    <div class="ctl"><label for="b_light">Light</label>
      <input id="b_light" type="range" min="0" max="4" step="0.05" value="1"><output id="b_light_v">1</output></div>
    <div class="ctl"><label for="b_ack">Sensor acknowledges</label>
      <select id="b_ack"><option value="always">always</option><option value="never">never</option></select><span></span></div>
    <div class="ctl"><label for="b_consumer">Frame consumer</label>
      <select id="b_consumer"><option value="0">frees at once</option><option value="200">slow (200 ms)</option>
      <option value="never">stalled: never frees, the pool starves</option></select><span></span></div>
    <div class="ctl"><label for="b_pool">Pool buffers (at next start)</label>
      <input id="b_pool" type="range" min="0" max="3" step="1" value="3"><output id="b_pool_v">3</output></div>
    <div id="board_result"></div>
  </section>
  <section>
    <h2>Last result of every command</h2>
    <table><thead><tr><th>command</th><th>result</th><th>from</th><th>t (s)</th></tr></thead>
    <tbody id="results"></tbody></table>
  </section>
  <section>
    <h2>Module state</h2>
    <div id="state"></div>
  </section>
</div>
</main>
<script>
"use strict";
const token = document.querySelector('meta[name="cmos-token"]').content;
const $ = (id) => document.getElementById(id);

async function post(path, body) {
  const r = await fetch(path, { method: "POST", headers: { "Content-Type": "application/json", "X-CMOS-Token": token },
                                body: JSON.stringify(body) });
  const j = await r.json();
  if (!r.ok) throw new Error(j.error || r.statusText);
  return j;
}
async function ioctl(cmd, arg) {
  try { return await post("/api/ioctl", { cmd: cmd, arg: arg || {} }); }
  catch (e) { noteResult(cmd, "refused: " + e.message, "page", null); }
}

// ---- controls, built from /api/ctrls ----
const values = { brightLevel: 32, colorR: 32, colorG: 32, colorB: 32, bitRate: 512, tabSelect: 1, resCode: 9 };
function startBlock() { return Object.assign({}, values); }
function makeControls(ctrls) {
  const box = $("controls");
  for (const c of ctrls) if (c.field && c.value !== undefined) values[c.field] = c.value;
  for (const c of ctrls) {
    const row = document.createElement("div");
    row.className = "ctl";
    const label = document.createElement("label");
    label.textContent = c.label;
    row.appendChild(label);
    if (c.kind === "range") {
      const input = document.createElement("input");
      input.type = "range"; input.min = c.min; input.max = c.max; input.value = values[c.field];
      input.id = "c_" + c.id; label.htmlFor = input.id;
      const out = document.createElement("output");
      out.textContent = input.value;
      input.addEventListener("input", () => { out.textContent = input.value; });
      input.addEventListener("change", () => {
        values[c.field] = Number(input.value);
        ioctl(c.cmd, { [c.field]: Number(input.value) });
      });
      row.appendChild(input); row.appendChild(out);
    } else if (c.kind === "menu") {
      const sel = document.createElement("select");
      sel.id = "c_" + c.id; label.htmlFor = sel.id;
      for (const it of c.items) {
        const o = document.createElement("option");
        o.value = it.value; o.textContent = it.label; sel.appendChild(o);
      }
      sel.value = values[c.field];
      sel.addEventListener("change", () => {
        const v = Number(sel.value);
        values[c.field] = v;
        // A menu whose items are commands of their own (the resolution) sends the item's.
        if (c.cmd) ioctl(c.cmd, { [c.field]: v });
        else ioctl(c.items.find((i) => i.value === v).cmd);
      });
      row.appendChild(sel); row.appendChild(document.createElement("span"));
    } else {
      const span = document.createElement("span");
      for (const it of c.items) {
        const b = document.createElement("button");
        b.textContent = it.label; b.id = "c_" + c.id + "_" + it.label.replace(/\W+/g, "_");
        b.addEventListener("click", () => ioctl(it.cmd, it.cmd === "CMOS_START" ? startBlock() : {}));
        span.appendChild(b);
      }
      row.appendChild(span); row.appendChild(document.createElement("span"));
    }
    box.appendChild(row);
  }
}

// ---- board settings ----
async function board(settings) {
  try { await post("/api/board", settings); $("board_result").textContent = ""; }
  catch (e) { $("board_result").textContent = "refused: " + e.message; $("board_result").className = "bad"; }
}
$("b_scene").addEventListener("change", (e) => {
  const v = e.target.value;
  board({ scene: v === "checker-moving" ? { pattern: "checker", moving: true } : { pattern: v, moving: false } });
});
$("b_light").addEventListener("input", (e) => { $("b_light_v").textContent = e.target.value; });
$("b_light").addEventListener("change", (e) => board({ scene: { light: Number(e.target.value) } }));
$("b_ack").addEventListener("change", (e) => board({ sensor: { ack: e.target.value } }));
$("b_consumer").addEventListener("change", (e) =>
  board({ consume_ms: e.target.value === "never" ? null : Number(e.target.value) }));
$("b_pool").addEventListener("input", (e) => { $("b_pool_v").textContent = e.target.value; });
$("b_pool").addEventListener("change", (e) => board({ pool_buffers: Number(e.target.value) }));

// ---- plots: the last 20 s of virtual time ----
const span_us = 20e6;
const series = { level: [], luma: [], fps: [] };
let band = [96, 128];
function push(name, t, v) {
  const s = series[name];
  s.push([t, v]);
  while (s.length && s[0][0] < t - span_us) s.shift();
}
function draw(id, s, lo, hi, colour, shade) {
  const cv = $(id), g = cv.getContext("2d");
  const w = cv.width, h = cv.height;
  g.clearRect(0, 0, w, h);
  if (!s.length) return;
  const t1 = s[s.length - 1][0], t0 = t1 - span_us;
  const y = (v) => h - 4 - (h - 8) * (v - lo) / (hi - lo);
  if (shade) { g.fillStyle = "#dfe8d8"; g.fillRect(0, y(shade[1]), w, y(shade[0]) - y(shade[1])); }
  g.strokeStyle = colour; g.lineWidth = 1.5; g.beginPath();
  s.forEach(([t, v], i) => { const x = (t - t0) / span_us * w; i ? g.lineTo(x, y(v)) : g.moveTo(x, y(v)); });
  g.stroke();
  g.fillStyle = "#333"; g.font = "11px sans-serif";
  g.fillText(id.replace("plot_", "") + " " + s[s.length - 1][1].toFixed(1) + "  (" + lo + ".." + hi + ")", 4, 12);
}
function redraw() {
  draw("plot_level", series.level, 0, 64, "#1f5fa8");
  draw("plot_luma", series.luma, 0, 255, "#a85f1f", band);
  draw("plot_fps", series.fps, 0, 35, "#3a8a3a");
}
// The loop's target band for a mean Y value (luma halved), by level.
function bandFor(level) { return [2 * (level <= 5 ? 43 : 48), 2 * (level >= 53 ? 69 : 64)]; }

// ---- the event stream ----
const recent = [];
let lastFrame = 0;
function noteResult(name, result, source, t_us) {
  let row = document.querySelector('#results tr[data-name="' + name + '"]');
  if (!row) {
    row = document.createElement("tr"); row.dataset.name = name;
    row.innerHTML = "<td></td><td></td><td></td><td></td>";
    $("results").appendChild(row);
  }
  row.children[0].textContent = name;
  row.children[1].textContent = result;
  row.children[1].className = typeof result === "number" && result < 0 ? "bad" : "";
  row.children[2].textContent = source;
  row.children[3].textContent = t_us === null ? "" : (t_us / 1e6).toFixed(3);
}
function logLine(id, text) {
  const pre = $(id);
  pre.textContent += text + "\n";
  pre.scrollTop = pre.scrollHeight;
}
const es = new EventSource("/events");
es.onopen = () => { $("status").textContent = "live"; };
es.onerror = () => { $("status").textContent = "disconnected"; };
es.addEventListener("frame", (m) => {
  const f = JSON.parse(m.data);
  recent.push(f.t_us);
  while (recent.length && recent[0] < f.t_us - 1e6) recent.shift();
  push("level", f.t_us, f.level);
  push("luma", f.t_us, f.luma);
  push("fps", f.t_us, recent.length);
  band = bandFor(f.level);
  lastFrame = f.n;
  $("frameinfo").textContent = "frame " + f.n + ": " + f.width + "x" + f.height + ", " + f.frameRate +
    " fps in the header, bit rate " + f.bitRate + ", time stamp " + f.timeStamp + " ms, mean luma " +
    f.luma.toFixed(1) + ", level " + f.level;
});
es.addEventListener("level", (m) => { const l = JSON.parse(m.data); push("level", l.t_us, l.level); });
es.addEventListener("command", (m) => {
  const c = JSON.parse(m.data);
  noteResult(c.name, c.result, c.source, c.t_us);
});
es.addEventListener("printk", (m) => { const p = JSON.parse(m.data); logLine("klog", (p.t_us / 1e6).toFixed(3) + "  " + p.text); });
es.addEventListener("fault", (m) => { const p = JSON.parse(m.data); logLine("faults", (p.t_us / 1e6).toFixed(3) + "  " + p.what); });
setInterval(redraw, 250);

// ---- state ----
async function refreshState() {
  try {
    const s = await (await fetch("/api/state")).json();
    const v = s.sVideoInfo;
    $("state").textContent = "fSTART " + s.fSTART + ", fAutoExpSTART " + s.fAutoExpSTART + ", fAdjustExpSTART " +
      s.fAdjustExpSTART + ", AdjExpLevel " + s.AdjExpLevel + ", fCMOSRetry " + s.fCMOSRetry + " | " +
      v.width + "x" + v.height + ", brightLevel " + v.brightLevel + ", aeLevel " + v.aeLevel + ", bitRate " +
      v.bitRate + ", frameRate " + v.frameRate + " | jiffies " + s.jiffies;
    $("state").dataset.brightLevel = v.brightLevel;
  } catch (e) { $("state").textContent = "state unavailable: " + e.message; }
}
setInterval(refreshState, 1000);

async function init() {
  makeControls(await (await fetch("/api/ctrls")).json());
  const log = await (await fetch("/api/log")).json();
  for (const l of log.kernel) logLine("klog", l);
  for (const f of log.faults) logLine("faults", f);
  const b = await (await fetch("/api/board")).json();
  $("b_light").value = b.scene.light; $("b_light_v").textContent = b.scene.light;
  $("b_ack").value = b.sensor.ack || "always";
  $("b_pool").value = b.pool_buffers; $("b_pool_v").textContent = b.pool_buffers;
  $("b_scene").value = b.scene.moving ? "checker-moving" : b.scene.pattern;
  $("b_consumer").value = b.consume_ms === null ? "never" : String(b.consume_ms);
  refreshState();
}
init();
</script>
</body>
</html>
)page";

}  // namespace

// Called for each GET of "/", so a reload gets a freshly filled page. The token is put into an
// HTML attribute as it is, without escaping: the 32 hex digits of new_token() need none, but a
// token with a quote or an angle bracket would break the tag. Replacing the 7-character mark with
// 32 digits makes the page 25 bytes longer than kPage.
std::string serve_page(const std::string &token) {
  // Works on a copy, because kPage is constant and shared by the server's worker threads; each
  // request changes only its own string.
  std::string page = kPage;
  const std::string mark = kTokenMark;
  // The search runs from the start and meets the meta tag within the first few lines, ahead of the
  // styles and the script.
  const auto at = page.find(mark);
  // std::string::replace throws out_of_range when given npos, so the test is needed. Without a
  // mark the page goes out unchanged instead of the request ending in a 500.
  if (at != std::string::npos) page.replace(at, mark.size(), token);
  return page;
}

}  // namespace cmos_sim
