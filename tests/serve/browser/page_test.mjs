// The bench's page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core. Usage: node page_test.mjs URL SHOT_DIR
// Checks: the page loads with no console error; the live image changes
// between two looks; moving the brightness control changes the luma plot and
// the state's brightLevel; switching the sensor to never acknowledge shows the
// kernel message. Screenshots go to SHOT_DIR.
import { mkdirSync } from "node:fs";
import puppeteer from "puppeteer-core";

const [url, shots] = process.argv.slice(2);
if (!url || !shots) {
  console.error("usage: node page_test.mjs URL SHOT_DIR");
  process.exit(2);
}
mkdirSync(shots, { recursive: true });
const limit = setTimeout(() => {
  console.error("page test: out of time");
  process.exit(1);
}, 90_000);

const failures = [];
function check(ok, what) {
  console.log((ok ? "ok    " : "FAIL  ") + what);
  if (!ok) failures.push(what);
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions", "--proxy-server=direct://",
         "--proxy-bypass-list=*"],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1180 });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => {
    // The stream is cut when the page goes; anything else failing is an error.
    if (!r.url().endsWith("/stream.mjpg")) errors.push("request failed: " + r.url());
  });

  await page.goto(url, { waitUntil: "domcontentloaded" });
  await page.waitForSelector("#c_brightness", { timeout: 10_000 });
  await page.waitForFunction(() => series.luma.length > 5, { timeout: 10_000 });

  // The live picture moves (the scene is a moving checkerboard).
  const live = await page.$("#live");
  await page.waitForFunction(() => document.getElementById("live").naturalWidth > 0, { timeout: 10_000 });
  const look1 = await live.screenshot();
  await new Promise((r) => setTimeout(r, 1500));
  const look2 = await live.screenshot();
  check(!look1.equals(look2), "the live image changes between two looks");
  await page.screenshot({ path: shots + "/serve-page.png" });

  // Automatic exposure off, then the brightness control to its lowest level.
  await page.click("#c_ae_off");
  await page.waitForFunction(() => document.querySelector('#results tr[data-name="CMOS_AE_STOP"]'),
                             { timeout: 5_000 });
  await new Promise((r) => setTimeout(r, 1000));
  const lumaBefore = await page.evaluate(() => series.luma[series.luma.length - 1][1]);
  await page.focus("#c_brightness");
  await page.keyboard.press("Home");
  await page.waitForFunction(
    () => { const r = document.querySelector('#results tr[data-name="CMOS_SET_BRIGHTNESS"]');
            return r && r.children[1].textContent === "0"; }, { timeout: 5_000 });
  await page.waitForFunction((before) => series.luma[series.luma.length - 1][1] < before - 20,
                             { timeout: 10_000 }, lumaBefore);
  const lumaAfter = await page.evaluate(() => series.luma[series.luma.length - 1][1]);
  check(lumaAfter < lumaBefore - 20, `the luma plot falls with the brightness (${lumaBefore.toFixed(1)} -> ${lumaAfter.toFixed(1)})`);
  const state = await page.evaluate(async () => (await (await fetch("/api/state")).json()).sVideoInfo.brightLevel);
  check(state === 1, "the state's brightLevel follows the control (" + state + ")");
  await page.screenshot({ path: shots + "/serve-dark.png" });

  // The sensor stops acknowledging; the next commit fails with the kernel's message.
  await page.select("#b_ack", "never");
  await new Promise((r) => setTimeout(r, 500));
  await page.focus("#c_brightness");
  await page.keyboard.press("End");
  await page.waitForFunction(() => document.getElementById("klog").textContent.includes("cmos: Init CMOS Sensor failure"),
                             { timeout: 20_000 });
  check(true, "switching the sensor to never acknowledge shows the kernel message");
  await page.screenshot({ path: shots + "/serve-sensor-failure.png" });

  check(errors.length === 0, "no console error" + (errors.length ? ": " + errors.join("; ") : ""));
} catch (e) {
  check(false, "the page test ran to its end: " + e.message);
} finally {
  await browser.close();
  clearTimeout(limit);
}
process.exit(failures.length ? 1 : 0);
