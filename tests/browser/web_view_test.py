#!/usr/bin/python3
"""The live view in a real browser: headless chromium, driven by chromedriver, on the page of a
velunor-host run fed by velunor-vehicle on 127.0.0.1.

- the values the page shows are values that the run's JSON lines carry (type, tick and exact bits), and
  no older than the page's update interval allows;
- the page updates at least 5 times a second;
- a sensor's health turns when the vehicle stops and turns back when it sends again;
- each chart's min, max and mean over its window are those of the JSON lines over the same values;
- one cursor reads every chart's nearest value at one time, and no value inside a gap;
- a stop draws a gap and shades the unhealthy stretch, also on a page opened after it;
- a run that ends says so; a tool that freezes (also under Wine) reads "lost contact";
- the page's JavaScript heap stays within its bound;
- a page that stops reading costs the module nothing at 20,000 frames a second (--flood-rate: under
  Wine the module alone loses frames at that rate, with no view at all, so the Windows run floods at a
  rate Wine keeps up with);
- a screenshot of the live page (--screenshot).

  web_view_test.py --bin DIR [--suffix .exe] [--emulator RUNNER] [--screenshot PNG] [--flood-rate HZ]

Exits 77 (skipped) with a message where chromium, chromedriver or python3-selenium is missing.
"""
import argparse
import bisect
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print("SKIPPED: " + reason + " (scripts/deps.sh installs chromium, chromium-driver and python3-selenium)")
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError:
    skip("python3-selenium is missing")

CHROMEDRIVER = shutil.which("chromedriver")
if CHROMEDRIVER is None or shutil.which("chromium") is None:
    skip("chromium or chromedriver is missing")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Run:
    """velunor-host with --jsonl and --web, its lines read from a file as they come."""

    def __init__(self, args, workdir, port):
        self.args = args
        self.out_path = os.path.join(workdir, "host.jsonl")
        self.err_path = os.path.join(workdir, "host.err")
        env = dict(os.environ)
        env["VELUNOR_REGISTRY"] = os.path.join(workdir, "settings.reg")
        self.env = env
        command = self.command("velunor-host") + [
            "--port", str(port), "--jsonl", "--web", "127.0.0.1:0", "--health-interval", "200",
            "--duration", "300"]
        self.process = subprocess.Popen(command, stdout=open(self.out_path, "wb"),
                                        stderr=open(self.err_path, "wb"), env=env)
        self.url = None
        deadline = time.time() + 60
        while self.url is None:
            for line in self.lines():
                if line.get("event") == "web":
                    self.url = line["url"]
            if self.process.poll() is not None:
                raise AssertionError("velunor-host ended early: " + open(self.err_path).read())
            if time.time() > deadline:
                raise AssertionError("velunor-host did not say where its view listens")
            time.sleep(0.1)

    def command(self, program):
        path = os.path.join(self.args.bin, program + self.args.suffix)
        return ([self.args.emulator] if self.args.emulator else []) + [path]

    def lines(self):
        with open(self.out_path, "rb") as stream:
            data = stream.read()
        # The last line may still be on its way.
        complete = data[:data.rfind(b"\n") + 1]
        return [json.loads(line) for line in complete.decode("utf-8").splitlines() if line]

    def newest_tick(self):
        """The tick of the newest parameters line, read from the file's end alone (cheap on a long run)."""
        with open(self.out_path, "rb") as stream:
            stream.seek(0, os.SEEK_END)
            start = max(0, stream.tell() - 65536)
            stream.seek(start)
            tail = stream.read()
        lines = tail[:tail.rfind(b"\n") + 1].splitlines()
        for line in reversed(lines[1:] if start > 0 else lines):  # the first may be cut
            if b'"event":"parameters"' in line:
                return json.loads(line)["tick"]
        return None

    def vehicle(self, port, rate, seconds):
        command = self.command("velunor-vehicle") + [
            "--host", "127.0.0.1", "--port", str(port), "--rate", str(rate), "--duration", str(seconds),
            "--quiet"]
        return subprocess.Popen(command, stdout=subprocess.DEVNULL, env=self.env)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise AssertionError("velunor-host did not end on SIGINT")
        exits = [line for line in self.lines() if line.get("event") == "exit"]
        if not exits:
            raise AssertionError("no exit line: " + open(self.err_path).read())
        return exits[-1]


def browser():
    options = Options()
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1100",
                 "--disable-gpu"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def wait_for(what, condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def shown_values(driver):
    """(type, tick, bits) of every chart's latest value, as the page shows it."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('.latest[data-type]')).map("
        "e => [Number(e.dataset.type), Number(e.dataset.tick), e.dataset.bits]);")


def health(driver):
    return driver.execute_script(
        "const row = document.querySelector('#health tr[data-index]');"
        "return row ? row.dataset.healthy : null;")


def check_values(driver, run, failures):
    """Each value the page shows is one the JSON lines carry, and it is recent."""
    lag_limit_ms = 1500 if run.args.emulator else 600
    checked = 0
    for _ in range(12):
        shown = shown_values(driver)
        newest = {}
        carried = set()
        for line in run.lines():
            if line.get("event") == "parameters":
                for entry in line["entries"]:
                    carried.add((entry["type"], entry["tick"], entry["bits"]))
                    newest[entry["type"]] = entry["tick"]
        for value in shown:
            checked += 1
            if tuple(value) not in carried:
                failures.append("the page shows %s, which no JSON line carries" % (value,))
            elif (newest[value[0]] - value[1]) % 2**32 > lag_limit_ms:
                failures.append("the page's type %d is %d ms behind the JSON lines" %
                                (value[0], (newest[value[0]] - value[1]) % 2**32))
        time.sleep(0.25)
    if checked == 0:
        failures.append("the page showed no value")
    return checked


def page_state(driver):
    return driver.execute_script(
        "return {state: document.body.dataset.state || '', line: document.getElementById('run-state').textContent,"
        " rates: ['records-rate', 'frames-rate', 'updates-rate'].map(id => document.getElementById(id).textContent)};")


def arrival_rates(ticks, end_from, end_to):
    """The lowest and highest frames/s that a window of 2 to 2.2 s ending between the two ticks held, from
    the frames' arrival ticks: what the page may read when the vehicle or the machine did not keep pace."""
    lowest, highest = math.inf, -math.inf
    for end in range(end_from, end_to + 1, 10):
        for length in (2000, 2100, 2200):
            count = bisect.bisect_right(ticks, end) - bisect.bisect_right(ticks, end - length)
            lowest = min(lowest, count * 1000 / length)
            highest = max(highest, count * 1000 / length)
    return lowest, highest


def check_steady_rate(driver, run, port, failures):
    """At a steady 100 frames a second, frames/s reads 100 +- 1 in every sample, records/s beside it.
    Each reading is held against the frames' own arrival ticks (one parameters line a frame) over the
    windows the page may have used, so that a busy machine that delays the vehicle widens the bound by
    what really arrived, never by a guess."""
    vehicle = run.vehicle(port, 100, 10)
    time.sleep(3.5)  # the rate's window holds only this run's frames
    readings = []
    # Read while the vehicle still sends: a reading after its end is of a rate that is falling.
    while len(readings) < 10 and vehicle.poll() is None:
        reading = (page_state(driver)["rates"], run.newest_tick())
        if vehicle.poll() is None:  # a busy machine may have taken the reading past the vehicle's end
            readings.append(reading)
        time.sleep(0.3)
    vehicle.wait(timeout=60)
    if len(readings) < 5:
        failures.append("only %d reading(s) of frames/s while the vehicle sent" % len(readings))
    ticks = sorted(line["tick"] for line in run.lines() if line.get("event") == "parameters")
    print("frames/s and records/s at 100/s: %s" % [(r[1], r[0]) for r, _ in readings])
    for (records, frames, _), newest in readings:
        if newest is None:
            failures.append("no frame had arrived by a reading of frames/s")
            continue
        # The page's figure is a few updates older than the newest line read beside it at most.
        lowest, highest = arrival_rates(ticks, newest - 1000, newest + 200)
        low, high = min(99, math.floor(lowest) - 1), max(101, math.ceil(highest) + 1)
        if not frames.isdigit() or not low <= int(frames) <= high:
            failures.append("frames/s read %r at a steady 100/s (the frames' arrivals allow %d to %d)" %
                            (frames, low, high))
        if not records.replace(",", "").isdigit():
            failures.append("records/s read %r beside frames/s" % records)


GAP_SCRIPT = """
const report = [];
for (const [type, entry] of window.velunorView.types) {
  const gap = entry.gaps.filter(g => g.to - g.from >= arguments[0]).pop();
  const line = entry.chart.getDatasetMeta(0);
  // Is any drawn stretch of line joining a value before the gap to one after it? (in pixels)
  let joined = false;
  const x = entry.chart.scales.x;
  for (const segment of (gap ? line.dataset.segments : [])) {
    for (let i = segment.start; i < segment.end; i++) {
      const a = line.data[i].x, b = line.data[i + 1].x;
      if (a <= x.getPixelForValue(gap.from) + 0.5 && b >= x.getPixelForValue(gap.to) - 0.5) joined = true;
    }
  }
  const shaded = gap ? window.velunorView.unhealthy.filter(s => s.to !== null && s.from < gap.to && s.to > gap.from)
    .map(s => [s.from - gap.from, s.to - gap.from]) : [];
  report.push({type, gap: gap ? [gap.fromTick, gap.toTick] : null, x: gap ? [gap.from, gap.to] : null, joined, shaded});
}
return report;
"""


def check_gap(driver, run, port, failures, screenshot):
    """A 5 s stop: each chart draws no line across it, shades the stretch the sensor was unhealthy, and reads
    no value there at the cursor. What each chart showed of the stop."""
    time.sleep(5)
    vehicle = run.vehicle(port, 100, 4)
    wait_for("the sensor to turn healthy after the stop", lambda: health(driver) == "true", 30)
    time.sleep(1)
    report = driver.execute_script(GAP_SCRIPT, 4.5)
    print("the 5 s stop on each chart: %s" % report)
    for chart in report:
        if chart["gap"] is None:
            failures.append("type %d shows no gap for the 5 s stop" % chart["type"])
            continue
        if chart["joined"]:
            failures.append("type %d draws a line across the 5 s stop" % chart["type"])
        if not chart["shaded"]:
            failures.append("type %d does not shade the unhealthy stretch of the stop" % chart["type"])
    gaps = [chart["x"] for chart in report if chart["x"]]
    if gaps:
        move_cursor(driver, (gaps[0][0] + gaps[0][1]) / 2)
        readings = driver.execute_script(CURSOR_SCRIPT)
        print("cursor in the stop: %s" % [r["text"] for r in readings])
        for reading in readings:
            if reading["tick"] is not None or "no value" not in reading["text"]:
                failures.append("type %d reads %r at the cursor inside the stop" % (reading["type"], reading["text"]))
    if screenshot:
        driver.save_screenshot(screenshot)
        print("screenshot of a gap: " + screenshot)
    vehicle.wait(timeout=60)
    return report


def check_reload_shading(driver, first, failures):
    """A page opened after the stop, once the values have stopped again, shades the stretch the page open
    all along did (placed by the same values, within half a second)."""
    time.sleep(2)
    driver.refresh()
    wait_for("the reloaded page's first values", lambda: shown_values(driver), 30)
    report = driver.execute_script(GAP_SCRIPT, 4.5)
    print("the 5 s stop on the reloaded page: %s" % report)
    before = {chart["type"]: chart["shaded"] for chart in first}
    for chart in report:
        if not chart["shaded"]:
            failures.append("type %d on a page opened after the stop shades nothing of it" % chart["type"])
        elif before.get(chart["type"]) and any(abs(a - b) > 0.5 for a, b in
                                               zip(chart["shaded"][0], before[chart["type"]][0])):
            failures.append("type %d: the reloaded page shades %s of the stop, the page open all along %s" %
                            (chart["type"], chart["shaded"], before[chart["type"]]))


def check_heap(driver, failures):
    """The page's JavaScript heap, after a collection, within 24 MiB with a minute of values."""
    before = driver.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : null;")
    if before:
        print("page's JavaScript heap before a collection: %.1f MiB" % (before / 1048576))
    try:
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        used = driver.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]
    except Exception as error:  # noqa: BLE001 - a browser without the protocol's call
        print("page heap: not measured (%s)" % error)
        return
    print("page's JavaScript heap after a collection: %.1f MiB" % (used / 1048576))
    if used > 24 * 1048576:
        failures.append("the page's heap is %.1f MiB, above 24 MiB" % (used / 1048576))


STATS_SCRIPT = """
return Array.from(document.querySelectorAll('.chart')).map(e => {
  const s = e.querySelector('.stats');
  return [Number(e.id.slice(6)), Number(s.dataset.newest), s.dataset.min, s.dataset.max, s.dataset.mean,
          Number(s.dataset.count), Number(s.dataset.meanFrom), s.textContent];
});
"""


def bits_value(bits):
    return struct.unpack(">d", bytes.fromhex(bits))[0]


def carried_values(run):
    """type -> [(tick, value)] in the order the JSON lines carry them."""
    values = {}
    for line in run.lines():
        if line.get("event") == "parameters":
            for entry in line["entries"]:
                values.setdefault(entry["type"], []).append((entry["tick"], bits_value(entry["bits"])))
    return values


def check_stats(driver, run, failures):
    """Each chart's min and max over its window are those of the run's JSON lines over the same ticks; its
    mean is that of the same finite values, and the page shows it rounded to 6 significant digits."""
    def settled():
        # Once the page has the run's last values (the vehicle has stopped), its window and the lines' agree.
        shown = driver.execute_script(STATS_SCRIPT)
        values = carried_values(run)
        done = shown and all(values.get(c[0]) and values[c[0]][-1][0] == c[1] for c in shown)
        return done and (shown, values)
    try:
        shown, values = wait_for("the page to have the run's last values", settled, 10)
    except AssertionError as error:
        failures.append(str(error))
        return
    for ptype, newest, low, high, mean, count, mean_from, text in shown:
        window = [v for tick, v in values[ptype] if (newest - tick) % 2**32 <= 60000 and math.isfinite(v)]
        expected = (min(window), max(window)) if window else None
        got = (bits_value(low), bits_value(high)) if low else None
        if got != expected:
            failures.append("type %d: the page's min and max %s, the JSON lines' %s" % (ptype, got, expected))
        # The mean's values: the last `count` finite ones, the first of them at the tick the page names.
        finite = [(tick, v) for tick, v in values[ptype] if math.isfinite(v)]
        if count == 0 or count > len(finite) or finite[-count][0] != mean_from:
            failures.append("type %d: the page's mean is of %d values from tick %d, the JSON lines' values "
                            "there do not match" % (ptype, count, mean_from))
            continue
        chosen = [v for _, v in finite[-count:]]
        exact = math.fsum(chosen) / count
        # The page adds doubles in its own order: its mean is off by at most count * 2**-53 times the
        # values' mean magnitude, far within 1e-9 of it for a minute of values.
        tolerance = 1e-9 * math.fsum(abs(v) for v in chosen) / count
        shown_mean = re.search(r"mean (\S+) of", text)
        if abs(float(mean) - exact) > tolerance:
            failures.append("type %d: the page's mean %r, the JSON lines' %r" % (ptype, mean, exact))
        digit = 0.5 * 10 ** (math.floor(math.log10(abs(exact))) - 5) if exact != 0 else 0
        if shown_mean is None or abs(float(shown_mean.group(1)) - exact) > digit + tolerance:
            failures.append("type %d: the page reads %r for a mean of %r" % (ptype, text, exact))
    print("min, max and mean checked on %d chart(s): %s" % (len(shown), [c[7] for c in shown]))


CURSOR_SCRIPT = """
const view = window.velunorView;
return Array.from(document.querySelectorAll('.chart')).map(e => {
  const type = Number(e.id.slice(6)), c = e.querySelector('.cursor').dataset, entry = view.types.get(type);
  // The nearest of what the chart draws, found here by a plain walk.
  let nearest = null;
  for (const p of entry.samples) {
    if (nearest === null || Math.abs(p.x - view.cursorX) < Math.abs(nearest.x - view.cursorX)) nearest = p;
  }
  return {type, at: c.at === undefined ? null : Number(c.at), tick: c.tick ? Number(c.tick) : null,
          bits: c.bits || null, nearest: nearest && [nearest.tick, nearest.bits],
          text: e.querySelector('.cursor').textContent};
});
"""


def move_cursor(driver, x):
    """The pointer to chart time x on the first chart, as a person moves it; the chart tick it points at."""
    canvas = driver.find_element(By.CSS_SELECTOR, ".chart canvas")
    px, py, width, height, tick = driver.execute_script(
        "const box = document.querySelector('.chart'), chart = window.velunorView.types.get(Number(box.id.slice(6))).chart;"
        "const a = chart.chartArea, px = chart.scales.x.getPixelForValue(arguments[0]);"
        "return [px, (a.top + a.bottom) / 2, chart.canvas.clientWidth, chart.canvas.clientHeight, tickOfX(arguments[0])];",
        x)
    ActionChains(driver).move_to_element_with_offset(canvas, px - width / 2, py - height / 2).perform()
    return tick


def run_ticks(run):
    """Each type's ticks in the run's JSON lines, in order."""
    ticks = {}
    for line in run.lines():
        if line.get("event") == "parameters":
            for entry in line["entries"]:
                ticks.setdefault(entry["type"], []).append(entry["tick"])
    return {ptype: sorted(values) for ptype, values in ticks.items()}


def usual_interval(ticks, tick):
    """The mean interval between a type's values over the two seconds around the tick."""
    near = ticks[bisect.bisect_left(ticks, tick - 1000):bisect.bisect_right(ticks, tick + 1000)]
    return (near[-1] - near[0]) / (len(near) - 1) if len(near) > 1 else 0


def pause_at(ticks, tick):
    """The run's pause in values around the tick (within a millisecond), as [from, to], where it lasts more
    than two of the type's usual intervals; None where the values were steady."""
    usual = usual_interval(ticks, tick)
    at = bisect.bisect_right(ticks, tick + 1)
    if 0 < at < len(ticks) and ticks[at] >= tick - 1 and ticks[at] - ticks[at - 1] > 2 * usual:
        return [ticks[at - 1], ticks[at]]
    return None


def check_gaps_are_pauses(driver, run, failures):
    """Every gap a chart notes starts at a pause the run had: its values kept apart by the view's thinning
    are no gap."""
    ticks = run_ticks(run)
    gaps = driver.execute_script(
        "return Array.from(window.velunorView.types).map(([type, e]) => [type, e.gaps.map(g => [g.fromTick, g.toTick])]);")
    for ptype, spans in gaps:
        values = ticks.get(ptype, [])
        steady = []
        for start, end in spans:
            following = values[bisect.bisect_right(values, start):][:1]
            if following and following[0] - start <= 2 * usual_interval(values, start):
                steady.append((start, end, following[0]))
        if steady:
            failures.append("type %d: %d gap(s) where the run's values were steady, the first from tick %d to %d "
                            "(the next value at %d)" % ((ptype, len(steady)) + steady[0]))
    print("gaps on the charts: %s" % [(ptype, len(spans)) for ptype, spans in gaps])


def check_cursor(driver, run, failures):
    """One cursor, put on a chart with the pointer: every chart reads its nearest value at that time, one the
    run carried, exactly; or none where the run's values paused there."""
    x = driver.execute_script("return window.velunorView.newestX - 2;")
    tick = move_cursor(driver, x)
    readings = driver.execute_script(CURSOR_SCRIPT)
    bits = {(entry["type"], entry["tick"], entry["bits"]) for line in run.lines()
            if line.get("event") == "parameters" for entry in line["entries"]}
    print("cursor at tick %d: %s" % (tick, [r["text"] for r in readings]))
    ticks = run_ticks(run)
    for reading in readings:
        pause = pause_at(ticks.get(reading["type"], []), tick)
        if reading["at"] is None or abs(reading["at"] - tick) > 300:
            failures.append("type %d: the cursor reads at tick %s, the pointer was at %d" %
                            (reading["type"], reading["at"], tick))
        elif reading["tick"] is None and pause is not None:
            print("type %d: no value at the cursor, in the run's pause %s" % (reading["type"], pause))
        elif [reading["tick"], reading["bits"]] != reading["nearest"]:
            failures.append("type %d: the cursor reads %s, the nearest value is %s" %
                            (reading["type"], (reading["tick"], reading["bits"]), reading["nearest"]))
        elif (reading["type"], reading["tick"], reading["bits"]) not in bits:
            failures.append("type %d: the cursor reads %s, which no JSON line carries" %
                            (reading["type"], (reading["tick"], reading["bits"])))
    if len({r["at"] for r in readings}) != 1:
        failures.append("the charts read the cursor at different times: %s" % [r["at"] for r in readings])


def check_axis_and_large(driver, failures):
    """The wall-clock axis reads times of day; a chart clicked on keeps the page's width until clicked again."""
    import re
    driver.execute_script("document.getElementById('axis').click();")
    time.sleep(0.5)
    labels = driver.execute_script(
        "return Array.from(window.velunorView.types.values())[0].chart.scales.x.ticks.map(t => t.label);")
    driver.execute_script("document.getElementById('axis').click();")
    print("wall-clock axis: %s" % labels)
    if not labels or not all(re.fullmatch(r"\d\d:\d\d:\d\d", label) for label in labels):
        failures.append("the wall-clock axis reads %s" % labels)
    widths = driver.execute_script(
        "const box = document.querySelector('.chart'), title = box.querySelector('.title');"
        "const all = document.getElementById('charts').clientWidth, small = box.offsetWidth;"
        "title.click(); const large = box.offsetWidth; title.click();"
        "return [all, small, large, box.offsetWidth];")
    if not (widths[1] < widths[0] and widths[2] >= widths[0] - 20 and widths[3] == widths[1]):
        failures.append("a chart clicked on is not large, then small again: widths %s" % widths)


def check_names(driver, run, failures):
    """Every chart is named, with its unit, as velunor-records --help names the type."""
    import re
    help_text = subprocess.run(run.command("velunor-records") + ["--help"], capture_output=True, env=run.env,
                               check=True).stdout.decode("utf-8")
    listed = {int(n): label for n, label in re.findall(r"^  (\d+) or \w+: (.+?)\r?$", help_text, re.M)}
    charts = driver.execute_script(
        "return Array.from(document.querySelectorAll('.chart')).map("
        "e => [Number(e.id.slice(6)), e.dataset.quantity + ' (' + e.dataset.unit + ')']);")
    print("charts: %s" % charts)
    if not charts:
        failures.append("the page has no chart")
    for ptype, label in charts:
        if listed.get(ptype) != label:
            failures.append("chart of type %d reads %r, velunor-records --help %r" % (ptype, label, listed.get(ptype)))


def check_ended(driver, exit_line, failures):
    """The run's end reaches the page before the tool exits: "ended", its exit status, no rate."""
    try:
        shown = wait_for("the page to say the run ended", lambda: page_state(driver)["state"] == "ended"
                         and page_state(driver), 1)
    except AssertionError as error:
        failures.append(str(error) + ": %s" % page_state(driver))
        return
    print("after the end: %s" % shown)
    if "exit status %d" % exit_line["status"] not in shown["line"]:
        failures.append("the end names no exit status %d: %r" % (exit_line["status"], shown["line"]))
    if any(rate != "\u2013" for rate in shown["rates"]):
        failures.append("the ended run still shows rates %s" % shown["rates"])


def tool_processes(run, port):
    """The Linux processes that run the tool: itself, or under Wine those running its .exe for this run
    (found by the program's name and this run's port among their arguments)."""
    if not run.args.emulator:
        return [run.process.pid]
    program = ("velunor-host" + run.args.suffix).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as stream:
                words = re.split(rb"[\0 ]", stream.read())
        except OSError:
            continue
        if int(pid) != os.getpid() and any(w.endswith(program) for w in words) and str(port).encode() in words:
            found.append(int(pid))
    return found


def check_lost_contact(args, failures):
    """A tool that goes silent without an end: the page says "lost contact at T" and shows no rate. Under
    Wine the Linux processes running the tool are frozen; every one is thawed, and the tool stopped, however
    the check ends."""
    workdir = tempfile.mkdtemp(prefix="velunor-web-lost-")
    port = free_udp_port()
    run = Run(args, workdir, port)
    driver = browser()
    frozen = []
    try:
        vehicle = run.vehicle(port, 100, 3)
        driver.get(run.url)
        wait_for("the page's first values", lambda: shown_values(driver), 30)
        wait_for("a rate", lambda: page_state(driver)["rates"][1].isdigit(), 10)
        pids = tool_processes(run, port)
        if not pids:
            raise AssertionError("no process runs the tool to freeze")
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
            frozen.append(pid)
        shown = wait_for("the page to say it lost contact", lambda: page_state(driver)["state"] == "lost"
                         and page_state(driver), 5)
        print("after the tool froze (%d process(es)): %s" % (len(pids), shown))
        if not shown["line"].startswith("lost contact at "):
            failures.append("a frozen tool reads %r" % shown["line"])
        if any(rate != "\u2013" for rate in shown["rates"]):
            failures.append("a frozen tool still shows rates %s" % shown["rates"])
        vehicle.wait(timeout=60)
    except AssertionError as error:
        failures.append(str(error))
    finally:
        for pid in frozen:
            try:
                os.kill(pid, signal.SIGCONT)
            except OSError:
                pass
        driver.quit()
        try:
            run.stop()
        except AssertionError as error:
            print("stopping the frozen tool's run: %s" % error)
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--suffix", default="")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--screenshot", default="")
    parser.add_argument("--flood-rate", type=int, default=20000)
    args = parser.parse_args()
    failures = []
    workdir = tempfile.mkdtemp(prefix="velunor-web-")
    port = free_udp_port()
    run = Run(args, workdir, port)
    driver = None
    try:
        # The browser first: on a busy machine it can take longer to start than the vehicle's first run lasts.
        driver = browser()
        vehicle = run.vehicle(port, 200, 6)
        driver.get(run.url)
        wait_for("the page's first values", lambda: shown_values(driver), 30)
        wait_for("a healthy sensor", lambda: health(driver) == "true", 30)

        # Update rate: at least 5 a second.
        before = int(driver.execute_script("return window.velunorView.updates;"))
        time.sleep(2)
        updates = (int(driver.execute_script("return window.velunorView.updates;")) - before) / 2
        print("page updates per second: %.1f" % updates)
        if updates < 5:
            failures.append("the page updated %.1f times a second, fewer than 5" % updates)

        # The page reads a value from its bits: the non-finite ones by name, a finite one exactly.
        names = driver.execute_script(
            "return ['7ff0000000000000', 'fff0000000000000', '7ff0000000000001', 'fff8deadbeef0001',"
            " '3fb999999999999a', '8000000000000000'].map(b => valueText(doubleOfBits(b)));")
        if names != ["+Infinity", "-Infinity", "NaN", "NaN", "0.1", "-0"]:
            failures.append("the page reads bits as %s" % names)

        checked = check_values(driver, run, failures)
        print("values checked against the JSON lines: %d" % checked)

        # The vehicle stops: the sensor turns unhealthy; it sends again: healthy again.
        vehicle.wait(timeout=60)
        wait_for("the sensor to turn unhealthy once the vehicle stopped", lambda: health(driver) == "false", 15)
        vehicle = run.vehicle(port, 200, 8)
        wait_for("the sensor to turn healthy once the vehicle sent again", lambda: health(driver) == "true", 30)
        time.sleep(3)
        check_cursor(driver, run, failures)
        check_gaps_are_pauses(driver, run, failures)
        if args.screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
            driver.save_screenshot(args.screenshot)
            print("screenshot: " + args.screenshot)
        vehicle.wait(timeout=60)

        check_steady_rate(driver, run, port, failures)
        check_names(driver, run, failures)
        check_stats(driver, run, failures)
        check_axis_and_large(driver, failures)
        stop = check_gap(driver, run, port, failures,
                         args.screenshot and os.path.splitext(args.screenshot)[0] + "-gap.png")
        check_heap(driver, failures)
        check_reload_shading(driver, stop, failures)

        # A page that stops reading, at 20,000 frames a second: the module loses nothing for it.
        print("flood: %d frames/s for 5 s with a page that does not read" % args.flood_rate)
        host, web_port = run.url.split("//")[1].strip("/").rsplit(":", 1)
        stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect((host, int(web_port)))
        stalled.sendall(("GET /events HTTP/1.1\r\nHost: %s:%s\r\n\r\n" % (host, web_port)).encode())
        driver.execute_script("document.getElementById('pause').click();")
        flood = run.vehicle(port, args.flood_rate, 5)
        flood.wait(timeout=120)
        time.sleep(1)
        exit_line = run.stop()
        stalled.close()
        print("exit line: " + json.dumps(exit_line))
        check_ended(driver, exit_line, failures)
        if exit_line.get("parameter_drops") != 0:
            failures.append("parameter updates were dropped: %s" % exit_line.get("parameter_drops"))
        if "web_drops" not in exit_line:
            failures.append("the exit line does not count the view's drops")
        # Frames lost in the kernel's queue are the machine's, not the view's: the view must add none.
        lost = exit_line.get("missing", 0) - exit_line.get("kernel_drops", 0)
        if lost > 0:
            failures.append("%d frame(s) missing beyond the kernel's drops" % lost)
    finally:
        if driver is not None:
            driver.quit()
        if run.process.poll() is None:
            run.process.kill()
    check_lost_contact(args, failures)
    if failures:
        for failure in failures:
            print("FAILED: " + failure)
        return 1
    print("web view: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
