"""Benchmark: 1,000 sequential invokes of a cheap command from the page
through the bridge, on the real program under Xvfb. Prints median and 99th
percentile in milliseconds (per call, from batches of 10). Run: dbus-run-session -- python3 tests/bench/bridge_roundtrip.py"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from harness import Desktop, Pelto  # noqa: E402

N = 1000

with Desktop() as desk, Pelto(desk) as app:
    app.switch_to("main")
    times = app.execute_async("""
        const [n, done] = arguments;
        const h = window.webkit.messageHandlers.pelto;
        const msg = JSON.stringify({cmd: "set_auth_token", args: {token: ""}});
        (async () => {
          for (let i = 0; i < 20; i++) await h.postMessage(msg);  // warm-up
          // The page's clock is coarse (about 1 ms), so time batches of 10
          // calls and divide.
          const t = [];
          const all = performance.now();
          for (let i = 0; i < n / 10; i++) {
            const s = performance.now();
            for (let j = 0; j < 10; j++) await h.postMessage(msg);
            t.push((performance.now() - s) / 10);
          }
          t.push((performance.now() - all) / n);
          done(t);
        })();""", N, timeout=300)
    mean = times.pop()
    times.sort()
    median = times[len(times) // 2]
    p99 = times[int(len(times) * 0.99) - 1]
    print(f"bridge round trip over {N} invokes (batches of 10): mean {mean:.3f} ms, "
          f"median {median:.3f} ms, p99 {p99:.3f} ms")
