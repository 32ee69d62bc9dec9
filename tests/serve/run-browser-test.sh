#!/usr/bin/env bash
# The bench's page in headless Chromium: installs puppeteer-core (pinned by
# tests/serve/browser/package-lock.json) into a folder of the build tree, runs
# `cmos-sim serve` on a free loopback port, and drives the page.
# Usage: tests/serve/run-browser-test.sh [BUILD_DIR] [OUT_DIR]
# Screenshots are kept in OUT_DIR/shots (default BUILD_DIR/serve-browser/shots).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
out=${2:-$build/serve-browser}
mkdir -p "$out"
cp tests/serve/browser/package.json tests/serve/browser/package-lock.json tests/serve/browser/page_test.mjs "$out/"
( cd "$out" && timeout 300 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error )

log="$out/serve.log"
"$build/tools/cmos-sim/cmos-sim" serve --listen 127.0.0.1:0 --scene checker-moving > "$log" 2>&1 &
pid=$!
trap 'kill -INT $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's|^cmos-sim serve: \(http://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$log" | head -1)
  [ -n "$url" ] && break
  kill -0 $pid 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "serve did not come up"; cat "$log"; exit 1; }
( cd "$out" && timeout 120 node page_test.mjs "$url" shots )
