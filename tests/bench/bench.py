"""Every benchmark of PELTO, printed as one table: each figure of the program
next to an anchor measured in the same run and the ratio of the two.

The anchor is what the figure would be without the program around it: a
bare WebKitGTK window (tests/bench/bare_webview.c) loading the same built
page, `scrot` for screen captures, the watcher alone in a process, plain
once-a-second polling for window switches. Run it
through scripts/bench.sh (it needs the build, Xvfb, openbox and
WebKitWebDriver). --quick does every measurement once and briefly, to show
that the benchmarks run; its figures mean little.
"""

from __future__ import annotations

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import page_chunks  # noqa: E402
from harness import (BINARY, BUILD_DIR, Backend, Desktop, Pelto, process_tree, sign_up_and_onboard,  # noqa: E402
                     wait_until)

BIN = BUILD_DIR / "bin"
ANCHOR = BIN / "pelto_bare_webview"
PROBE = BIN / "pelto_launch_probe"
SENSING_BENCH = BUILD_DIR / "sensing" / "bench" / "sensing_bench"
SCREEN_COACH_BENCH = BUILD_DIR / "assistant" / "screen_coach_bench"
PROBE_WINDOW = BUILD_DIR / "sensing" / "tests" / "sensing_probe_window"
PAGE_DIR = BUILD_DIR / "web-dist"

STARTUP_LINE = "PELTO 백엔드 시작 — 파일 로깅 활성화"
ANCHOR_READY_LINE = "window created"
PAGE_LOADED_LINE = "펠토 웹뷰 로딩됨 — 콘솔 로그 파일 기록 시작"
TICK = os.sysconf("SC_CLK_TCK")


# -- processes ----------------------------------------------------------------

def cpu_seconds(pids: list[int]) -> float:
    """User + system time of these processes (all their threads, living or ended)."""
    total = 0
    for p in pids:
        try:
            fields = Path(f"/proc/{p}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / TICK


def pss_bytes(pids: list[int]) -> int:
    total = 0
    for p in pids:
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1]) * 1024
        except OSError:
            continue
    return total


def thread_ns(pid: int, tid: int) -> int:
    """Time on the CPU of one thread, in nanoseconds."""
    return int(Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0])


# x86-64 system calls the watcher waits in: its second, and the wait for a
# change on its X connection.
POLL, CLOCK_NANOSLEEP = 7, 230


def waits_between_samples(pid: int, tid: int) -> bool:
    """True while thread TID sleeps its second or waits for a change: a poll
    with a time limit (the X library's waits for a reply have none)."""
    fields = Path(f"/proc/{pid}/task/{tid}/syscall").read_text().split()
    if not fields[0].isdigit():
        return False
    call = int(fields[0])
    return call == CLOCK_NANOSLEEP or (call == POLL and int(fields[3], 16) & 0xFFFF_FFFF < 0x8000_0000)


def watcher_thread(pid: int) -> int:
    """The watcher, once it waits between samples (so past its first one):
    the unnamed thread (it carries the program's name) that sleeps its second
    or waits for a change on its X connection; the program's other unnamed
    threads wait on a condition (futex), and WebKit's have names of their own."""
    def find():
        name = Path(f"/proc/{pid}/comm").read_text()  # after the exec
        for task in Path(f"/proc/{pid}/task").iterdir():
            tid = int(task.name)
            try:
                if tid != pid and (task / "comm").read_text() == name and waits_between_samples(pid, tid):
                    return tid
            except OSError:
                continue
        return None
    return wait_until(find, 30, "the watcher thread", interval=0.01)


class Launch:
    """A program started through the probe, which times its window's mapping
    and every line of its standard output from the moment of its exec."""

    def __init__(self, desk: Desktop, argv: list[str]):
        self.proc = subprocess.Popen([str(PROBE), "PELTO", *argv], env=desk.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.pid: int | None = None
        self.mapped: float | None = None
        self.lines: list[tuple[float, str]] = []
        self.done = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self._wait(lambda: self.pid is not None, 30, "the program to start")

    def _read(self) -> None:
        for line in self.proc.stdout:
            kind, _, rest = line.rstrip("\n").partition(" ")
            with self.changed:
                if kind == "pid":
                    self.pid = int(rest)
                elif kind == "map":
                    self.mapped = float(rest)
                elif kind == "out":
                    t, _, text = rest.partition(" ")
                    self.lines.append((float(t), text))
                self.changed.notify_all()
        with self.changed:
            self.done = True
            self.changed.notify_all()

    def _wait(self, cond, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not (value := cond()):
                if self.done:
                    raise RuntimeError(f"the program ended while waiting for {what}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError(f"timed out waiting for {what}")
                self.changed.wait(left)
            return value

    def line(self, text: str, timeout: float = 180) -> float:
        """Milliseconds from exec to the first output line containing TEXT."""
        return self._wait(lambda: next((t for t, l in self.lines if text in l), None), timeout, repr(text))

    def map(self, timeout: float = 180) -> float:
        return self._wait(lambda: self.mapped, timeout, "the window to map")

    def stop(self) -> None:
        if self.pid and not self.done:
            os.kill(self.pid, signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            os.kill(self.pid, signal.SIGKILL)
            self.proc.wait()


def program_argv() -> list[str]:
    return [str(BINARY)]


def anchor_argv() -> list[str]:
    return [str(ANCHOR), str(PAGE_DIR)]


# -- the measurements ---------------------------------------------------------

def start_up(desk: Desktop, rounds: int) -> dict:
    """exec → first line, → window mapped, → page loaded, program and anchor
    in turns (after one start of each that is not counted)."""
    runs = {"program": [], "anchor": []}
    for r in range(rounds + 1):
        for who, argv, first in (("program", program_argv(), STARTUP_LINE), ("anchor", anchor_argv(), ANCHOR_READY_LINE)):
            launch = Launch(desk, argv)
            try:
                loaded = launch.line(PAGE_LOADED_LINE)
                sample = {"first": launch.line(first), "map": launch.map(), "loaded": loaded}
            finally:
                launch.stop()
            if r > 0:
                runs[who].append(sample)
    return {who: {k: statistics.median(s[k] for s in samples) for k in ("first", "map", "loaded")}
            for who, samples in runs.items()}


def sign_up(desk: Desktop) -> None:
    """Signs a user up, with a main task (so the coaching timers run)."""
    with Pelto(desk) as app:
        sign_up_and_onboard(app)


def hide_window(desk: Desktop) -> None:
    """Closes the window titled PELTO with Alt+F4 (both programs hide it)."""
    wid = wait_until(lambda: desk.windows_named("PELTO"), 30, "the window")[0]
    desk.close_with_alt_f4(wid)
    wait_until(lambda: not desk.windows_named("PELTO"), 30, "the window to hide")


def idle(desk: Desktop, argv: list[str], settle: float, seconds: float, watcher: bool) -> dict:
    """Signed in, main window hidden: CPU of every process over SECONDS and
    the memory (PSS) after; with WATCHER also the watcher thread's CPU, and
    that of the same watcher alone in a process over the same time."""
    launch = Launch(desk, argv)
    alone = None
    try:
        launch.line(PAGE_LOADED_LINE)
        time.sleep(settle)  # the page signs in, renders, starts its timers
        hide_window(desk)
        time.sleep(settle)
        threads = []
        if watcher:
            alone = subprocess.Popen([str(SENSING_BENCH), "watch", str(int(seconds) + 60)], env=desk.env)
            threads = [(launch.pid, watcher_thread(launch.pid)), (alone.pid, watcher_thread(alone.pid))]
        pids = process_tree(launch.pid)
        cpu0, wall0 = cpu_seconds(pids), time.monotonic()
        thread0 = [thread_ns(*t) for t in threads]
        time.sleep(seconds)
        pids = process_tree(launch.pid)
        wall = time.monotonic() - wall0
        out = {"cpu": (cpu_seconds(pids) - cpu0) / wall * 100, "pss": pss_bytes(pids)}
        if watcher:
            out["watcher"], out["alone"] = ((thread_ns(*t) - t0) / 1e6 / wall for t, t0 in zip(threads, thread0))
        return out
    finally:
        if alone:
            alone.terminate()
            alone.wait()
        launch.stop()


BRIDGE_SCRIPT = """
const [n, done] = arguments;
const h = window.webkit.messageHandlers.pelto;
const msg = JSON.stringify({cmd: "set_auth_token", args: {token: ""}});
(async () => {
  for (let i = 0; i < 20; i++) await h.postMessage(msg);  // warm-up
  // Every call timed by itself, and the same calls in batches of ten (the
  // page's clock is coarse, so a batch shows what a single call hides).
  const single = [], batch = [];
  for (let i = 0; i < n; i++) {
    const s = performance.now();
    await h.postMessage(msg);
    single.push(performance.now() - s);
  }
  const all = performance.now();
  for (let i = 0; i < n / 10; i++) {
    const s = performance.now();
    for (let j = 0; j < 10; j++) await h.postMessage(msg);
    batch.push((performance.now() - s) / 10);
  }
  const mean = (performance.now() - all) / n;
  // The clock's step: the smallest non-zero difference it shows.
  let step = Infinity;
  for (let i = 0, last = performance.now(); i < 200000 && step === Infinity; i++) {
    const t = performance.now();
    if (t > last) step = t - last;
    last = t;
  }
  done({single, batch, mean, step});
})();"""


def bridge(desk: Desktop, binary: Path, calls: int) -> dict:
    with Pelto(desk, binary=binary) as app:
        app.switch_to("main")
        r = app.execute_async(BRIDGE_SCRIPT, calls, timeout=600)
    # A single call is shorter than the clock's step, so each reads as 0 or one
    # step; their mean is still the mean call (calls start at random phases of
    # the clock), and the 99th percentile shows the slow calls.
    single = sorted(r["single"])
    return {"single": statistics.fmean(single), "p99": single[max(0, int(len(single) * 0.99) - 1)],
            "batch": statistics.median(r["batch"]), "mean": r["mean"], "step": r["step"]}


SWITCH_RECORDER = """if (!window.__peltoSwitches) {
  window.__peltoSwitches = [];
  const b = window.__PELTO_BRIDGE__, orig = b.event;
  b.event = (n, p) => {
    if (n === "active-window") window.__peltoSwitches.push([Date.now(), p.app + "|" + p.title]);
    orig(n, p);
  };
}"""


def switches(desk: Desktop, count: int) -> dict:
    """A person switching between two windows COUNT times, 1.5 to 3 s apart,
    with the main window hidden: the delay from each switch (xdotool
    windowactivate) to its `active-window` event at the main window's page,
    and to the change seen by plain once-a-second polling of the same sample
    in another process, for the same switches. Both in wall-clock ms."""
    windows, probes = {}, []
    for cls, title in (("PeltoSwitchA", "사업계획서 초안"), ("PeltoSwitchB", "받은편지함 정리")):
        probes.append(desk.spawn([str(PROBE_WINDOW), title, cls]))
        windows[f"{cls}|{title}"] = wait_until(
            lambda: desk.run(["xdotool", "search", "--class", cls], check=False).stdout.split(), 60, title)[0]
    try:
        return _switches(desk, count, windows)
    finally:
        for p in probes:
            p.terminate()
            p.wait()


def _switches(desk: Desktop, count: int, windows: dict[str, str]) -> dict:
    polled: list[tuple[float, str]] = []
    with Pelto(desk) as app:
        app.switch_to("main")
        app.execute(SWITCH_RECORDER)
        main_win = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]
        desk.close_with_alt_f4(main_win)
        wait_until(lambda: main_win not in desk.windows_named("PELTO"), 30, "the main window to hide")
        poller = subprocess.Popen([str(SENSING_BENCH), "poll", str(count * 4 + 120)], env=desk.env,
                                  stdout=subprocess.PIPE, text=True)

        def read() -> None:
            for line in poller.stdout:
                ms, _, key = line.rstrip("\n").partition(" ")
                polled.append((float(ms), key))
        threading.Thread(target=read, daemon=True).start()
        try:
            # Both see the second window in front before the first switch. The
            # watcher may have sent that window before the recorder was in
            # place (and sends only changes), so the first window comes to the
            # front and then the second, until the page has seen the second.
            keys = list(windows)

            def second_in_front_at_both() -> bool:
                page = app.execute("return window.__peltoSwitches.at(-1)?.[1];")
                if page == keys[1] and polled and polled[-1][1] == keys[1]:
                    return True
                for key in keys:
                    desk.activate(windows[key])
                    wait_until(lambda: polled and polled[-1][1] == key, 30, "the polling's sample")
                return False
            wait_until(second_in_front_at_both, 120, "the page's and the polling's first sample")
            ours, anchor = [], []
            for i in range(count):
                key = keys[i % 2]
                time.sleep(random.uniform(1.5, 3.0))  # a person's pace
                page_from = len(app.execute("return window.__peltoSwitches;"))
                poll_from = len(polled)
                start = time.time() * 1000
                desk.run(["xdotool", "windowactivate", windows[key]])
                at_page = wait_until(lambda: next((t for t, k in app.execute(
                    "return window.__peltoSwitches.slice(arguments[0]);", page_from) if k == key), None),
                    30, f"switch {i} at the page")
                at_poll = wait_until(lambda: next((t for t, k in polled[poll_from:] if k == key), None), 30,
                                     f"switch {i} in the polling")
                ours.append(at_page - start)
                anchor.append(at_poll - start)
            false = [k for _, k in app.execute("return window.__peltoSwitches;") if k.startswith("(감지 안 됨)|")]
        finally:
            poller.terminate()
            poller.wait()
    return {"ours": statistics.median(ours), "anchor": statistics.median(anchor), "ours_mean": statistics.fmean(ours),
            "anchor_mean": statistics.fmean(anchor), "false": len(false)}


def capture(desk: Desktop, runs: int) -> dict:
    """The capture path of screen help (capture, PNG, Base64) against scrot,
    with a maximised page-like window in front (a busy screen)."""
    title = "보고서 초안 — 오늘의 메인 업무"
    page = desk.spawn([str(PROBE_WINDOW), title, "PeltoBench", "--page"])
    try:
        wait_until(lambda: desk.windows_named(title), 60, "the page-like window")
        return _capture(desk, runs)
    finally:
        page.terminate()
        page.wait()


def _capture(desk: Desktop, runs: int) -> dict:
    out = desk.run([str(SENSING_BENCH), "capture", str(runs)]).stdout
    # "... total 12.3 ms (...) ...; first capture 45.6 ms"
    warm = float(out.split("total ", 1)[1].split(" ms", 1)[0])
    first = float(out.split("first capture ", 1)[1].split(" ms", 1)[0])
    unprepared = statistics.median(
        float(desk.run([str(SENSING_BENCH), "unprepared"]).stdout.split("first capture ", 1)[1].split(" ms", 1)[0])
        for _ in range(3))
    shots = []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(max(3, runs)):
            t = time.monotonic()
            desk.run(["scrot", "--overwrite", f"{tmp}/shot.png"])
            shots.append((time.monotonic() - t) * 1000)
    return {"first": first, "unprepared": unprepared, "warm": warm, "scrot": statistics.median(shots)}


def screen_coach(runs: int) -> float:
    out = subprocess.run([str(SCREEN_COACH_BENCH), str(runs)], capture_output=True, text=True, check=True).stdout
    return float(out.split("median ", 1)[1].split(" ms", 1)[0])


# -- the table ----------------------------------------------------------------

def fmt(value, unit: str) -> str:
    if value is None:
        return "—"
    if unit == "ms":
        return f"{value:.3f} ms" if value < 1 else f"{value:.0f} ms" if value >= 100 else f"{value:.1f} ms"
    if unit == "%":
        return f"{value:.2f} %"
    if unit == "MB":
        return f"{value / 1e6:.1f} MB"
    if unit == "B":
        return f"{value:,} B"
    return str(value)


def table(rows: list[tuple]) -> str:
    head = ["figure", "PELTO", "anchor", "anchor is", "ratio", "target"]
    body = []
    for figure, ours, theirs, anchor_name, unit, target in rows:
        ratio = f"{ours / theirs:.2f}×" if ours is not None and theirs else "—"
        body.append([figure, fmt(ours, unit), fmt(theirs, unit), anchor_name, ratio, target])
    lines = ["| " + " | ".join(head) + " |", "|" + "|".join("---" for _ in head) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in body]
    return "\n".join(lines)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="measure everything once and briefly")
    opts = parser.parse_args()
    quick = opts.quick
    rounds, settle, idle_s = (1, 2, 5) if quick else (5, 10, 60)
    calls, captures = (100, 2) if quick else (1000, 15)
    switch_count = 3 if quick else 20

    def step(text: str) -> None:
        print(f"== {text}", file=sys.stderr, flush=True)

    with Desktop() as desk, Backend(desk):
        step("start-up")
        start = start_up(desk, rounds)
        step("signing up")
        sign_up(desk)
        step(f"idle for {idle_s} s, main window hidden")
        ours = idle(desk, program_argv(), settle, idle_s, watcher=True)
        bare = idle(desk, anchor_argv(), settle, idle_s, watcher=False)
        step("bridge round trip")
        bridge_ours = bridge(desk, BINARY, calls)
        bridge_bare = bridge(desk, ANCHOR, calls)
        step(f"{switch_count} window switches, main window hidden")
        switch = switches(desk, switch_count)
        step("capture, 1920x1080")
        cap = capture(desk, captures)
    with Desktop(3840, 2160) as desk:
        step("capture, 3840x2160")
        cap4k = capture(desk, captures)
    step("screen help request")
    coach = screen_coach(3 if quick else 10)

    p, a = start["program"], start["anchor"]
    scripts = page_chunks.all_view_scripts(PAGE_DIR)
    js = {view: page_chunks.script_bytes(PAGE_DIR, files) for view, files in scripts.items()}
    three = [f for f in scripts["voice"] if page_chunks.has_three(PAGE_DIR, f)]
    step_ms = f"{bridge_ours['step']:.3f} ms"
    rows = [
        ("exec → first log line", p["first"], a["first"], "bare WebKitGTK window (window created)", "ms", "≤ 100 ms"),
        ("exec → main window mapped", p["map"], a["map"], "bare WebKitGTK window", "ms", "≤ 300 ms"),
        ("exec → page loaded (load log line)", p["loaded"], a["loaded"], "bare WebKitGTK window", "ms",
         "≤ 800 ms, ≤ 1.3×"),
        (f"idle CPU, signed in, main window hidden, {idle_s} s, all processes", ours["cpu"], bare["cpu"],
         "bare WebKitGTK window, hidden", "%", "≤ 0.20 %"),
        ("memory (PSS, all processes), same state", ours["pss"], bare["pss"], "bare WebKitGTK window, hidden", "MB",
         "≤ 1.10×"),
        ("JavaScript loaded by the main window", js["main"], None, "—", "B", "≤ 550 KB, no three.js"),
        ("JavaScript loaded by the nudge window", js["nudge"], None, "—", "B", "≤ 550 KB, no three.js"),
        ("JavaScript loaded by the voice window", js["voice"], None, "—", "B", "three.js and the orb only here"),
        ("watcher thread CPU per second, same state (it samples at most once a second)", ours["watcher"],
         ours["alone"], "the watcher alone in a process, same time", "ms", "≤ 0.2 ms"),
        (f"window switch → its active-window event at the hidden main window's page, median of {switch_count} "
         f"switches ({switch['false']} false (감지 안 됨) samples)", switch["ours"], switch["anchor"],
         "plain once-a-second polling of the same sample, same switches", "ms", "≤ 100 ms"),
        ("window switch → its active-window event, same switches: mean", switch["ours_mean"], switch["anchor_mean"],
         "plain once-a-second polling (500 ms expected)", "ms", "well under 500 ms"),
        ("first screen capture in a process, 1920x1080 (after the dialog's monitor list)", cap["first"],
         cap["scrot"], "scrot (whole process)", "ms", "≤ 80 ms"),
        ("first screen capture in a process, 1920x1080, nothing prepared", cap["unprepared"], cap["scrot"],
         "scrot (whole process)", "ms", "—"),
        ("screen capture, warm, 1920x1080", cap["warm"], cap["scrot"], "scrot (whole process)", "ms", "—"),
        ("screen capture, warm, 3840x2160", cap4k["warm"], cap4k["scrot"], "scrot (whole process)", "ms", "—"),
        (f"bridge round trip, {calls} calls timed one by one: mean", bridge_ours["single"], bridge_bare["single"],
         "bare WebKitGTK window", "ms", "—"),
        (f"bridge round trip, one by one: 99th percentile (clock step {step_ms})", bridge_ours["p99"],
         bridge_bare["p99"], "bare WebKitGTK window", "ms", "—"),
        ("bridge round trip, per call in batches of ten: median", bridge_ours["batch"], bridge_bare["batch"],
         "bare WebKitGTK window", "ms", "—"),
        ("screen help request with two 4K captures (loopback gateway)", coach, None, "—", "ms", "—"),
    ]
    print(table(rows))
    print(f"\nScripts of the main window: {', '.join(scripts['main'])}")
    print(f"Scripts of the nudge window: {', '.join(scripts['nudge'])}")
    print(f"Scripts of the voice window: {', '.join(scripts['voice'])} (three.js in {', '.join(three) or 'none'})")
    faults = page_chunks.check(PAGE_DIR, scripts)
    for fault in faults:
        print(f"FAULT: {fault}")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
