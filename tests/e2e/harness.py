"""End-to-end harness: the real PELTO binary under Xvfb + openbox, driven
through WebKitWebDriver, against the local stand-in backend.

Everything waits on conditions (wait_until); nothing sleeps for a fixed time.
Use from a test script:

    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css("#root")

Sound for the program (a speaker, and a microphone that hears what the test
says into it) comes from desk.start_sound() before the program starts.
"""

from __future__ import annotations

import array
import contextlib
import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Callable

BUILD_DIR = Path(os.environ.get("PELTO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
BINARY = Path(os.environ.get("PELTO_BINARY", BUILD_DIR / "bin" / "pelto"))
BACKEND_BINARY = Path(os.environ.get("PELTO_BACKEND_BINARY", BUILD_DIR / "bin" / "pelto-backend"))
# The backend address compiled into the program and its page.
BACKEND_URL = os.environ.get("PELTO_BACKEND_URL", "http://127.0.0.1:54321")


class Timeout(AssertionError):
    pass


def wait_until(cond: Callable[[], Any], timeout: float = 60.0, what: str = "condition", interval: float = 0.05) -> Any:
    """Polls COND until it returns something truthy; returns that value."""
    deadline = time.monotonic() + timeout
    last_error: Exception | None = None
    while True:
        try:
            value = cond()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - the condition may fail while the app starts
            last_error = e
        if time.monotonic() > deadline:
            raise Timeout(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port: int, host: str = "127.0.0.1") -> bool:
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((host, port)) == 0


class _CursorImage(ctypes.Structure):
    """XFixesCursorImage (Xfixes.h)."""
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class Desktop:
    """A private X server (Xvfb) with the openbox window manager, and a
    private HOME / XDG_DATA_HOME so every run starts with empty storage."""

    def __init__(self, width: int = 1920, height: int = 1080, tray: bool = False):
        self.width, self.height, self.tray = width, height, tray
        self.procs: list[subprocess.Popen] = []
        self.tmp = Path(tempfile.mkdtemp(prefix="pelto-e2e-"))
        self.env = dict(os.environ)

    def __enter__(self) -> "Desktop":
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.width}x{self.height}x24", "-nolisten", "tcp",
             "+extension", "RANDR"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        home = self.tmp / "home"
        for d in ("home", "data", "config", "cache", "runtime"):
            (self.tmp / d).mkdir(mode=0o700)
        self.env.update({
            "DISPLAY": self.display,
            "HOME": str(home),
            "XDG_DATA_HOME": str(self.tmp / "data"),
            "XDG_CONFIG_HOME": str(self.tmp / "config"),
            "XDG_CACHE_HOME": str(self.tmp / "cache"),
            "XDG_RUNTIME_DIR": str(self.tmp / "runtime"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self.start_wm()
        if self.tray:
            self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                        "--height", "32", "--SetDockType", "true", "--transparent", "false"])
        return self

    def wm_running(self) -> bool:
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
        return "window id" in out

    def start_wm(self) -> None:
        """Starts openbox and waits until it handles windows; a start that
        fails or hangs on a loaded machine is tried again."""
        for attempt in range(3):
            wm = self.spawn(["openbox", "--sm-disable"], stdout=open(self.tmp / f"openbox-{attempt}.log", "w"),
                            stderr=subprocess.STDOUT)
            try:
                wait_until(lambda: self.wm_running() or wm.poll() is not None, 60, "openbox")
            except Timeout:
                pass
            if wm.poll() is None and self.wm_running():
                self.wait_wm_ready()
                return
            wm.kill()
            wm.wait()
        raise RuntimeError("openbox did not start: " + (self.tmp / "openbox-2.log").read_text(errors="replace"))

    def wait_wm_ready(self) -> None:
        """openbox announces itself before it handles windows: map a probe
        window until openbox makes it active, then close it."""
        for _ in range(20):
            probe = subprocess.Popen(["xmessage", "-title", "pelto-wm-probe", "ready"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_until(lambda: self.run(["xdotool", "getactivewindow", "getwindowname"], check=False)
                           .stdout.strip() == "pelto-wm-probe", 3, "the probe window active")
                return
            except Timeout:
                continue
            finally:
                probe.terminate()
                probe.wait()
        raise RuntimeError("openbox never made a window active")

    def spawn(self, argv: list[str], **kw) -> subprocess.Popen:
        p = subprocess.Popen(argv, env=self.env, stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def run(self, argv: list[str], check: bool = True) -> subprocess.CompletedProcess:
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check)

    @property
    def log_file(self) -> Path:
        return Path(self.env["XDG_DATA_HOME"]) / "com.varn.app" / "logs" / "tovu.log"

    def log_text(self) -> str:
        try:
            return self.log_file.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def pixels(self, points: list[tuple[int, int]]) -> list[tuple[int, int, int]]:
        """The colours (r, g, b) of the screen at POINTS, as the X server shows them."""
        data = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, check=True).stdout
        (header_size, _version, _format, _depth, width, _height, _xoff, byte_order, _unit, _bit_order, _pad,
         bits_per_pixel, bytes_per_line, _class, red_mask, green_mask, blue_mask, _bits, _entries,
         ncolors) = struct.unpack(">20I", data[:80])
        if bits_per_pixel not in (24, 32):
            raise RuntimeError(f"xwd gave {bits_per_pixel} bits per pixel")
        image, size = header_size + ncolors * 12, bits_per_pixel // 8

        def channel(value: int, mask: int) -> int:
            return (value & mask) >> (mask & -mask).bit_length() - 1

        out = []
        for x, y in points:
            at = image + y * bytes_per_line + x * size
            v = int.from_bytes(data[at:at + size], "little" if byte_order == 0 else "big")
            out.append((channel(v, red_mask), channel(v, green_mask), channel(v, blue_mask)))
        return out

    def geometry(self, window: str) -> tuple[tuple[int, int], tuple[int, int]]:
        """The window's position and size."""
        out = self.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
        v = dict(line.split("=") for line in out.split())
        return (int(v["X"]), int(v["Y"])), (int(v["WIDTH"]), int(v["HEIGHT"]))

    def cursor_name(self) -> str:
        """The name of the cursor the X server shows for the pointer now, as
        the cursor theme calls it ("left_ptr", "ew-resize", …; XFixes)."""
        xlib, xfixes = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXfixes.so.3")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xlib.XFree.argtypes = [ctypes.c_void_p]
        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        display = xlib.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError(f"cannot open display {self.display}")
        try:
            image = xfixes.XFixesGetCursorImage(display)
            if not image:
                raise RuntimeError("XFixesGetCursorImage failed")
            name = (image.contents.name or b"").decode()
            xlib.XFree(image)
            return name
        finally:
            xlib.XCloseDisplay(display)

    def window_pid(self, window: str) -> int:
        """The pid of the program that shows WINDOW."""
        return int(self.run(["xprop", "-id", window, "_NET_WM_PID"]).stdout.split("=")[1])

    def activate(self, window: str, timeout: float = 60, what: str = "the window in front") -> None:
        """Brings WINDOW to the front and waits until it has the focus."""
        self.run(["xdotool", "windowactivate", "--sync", window], check=False)
        wait_until(lambda: self.run(["xdotool", "getactivewindow"], check=False).stdout.strip() == window, timeout,
                   what)

    def close_with_alt_f4(self, window: str) -> None:
        """Activates WINDOW and presses Alt+F4 in it."""
        self.run(["xdotool", "windowactivate", "--sync", window])
        self.run(["xdotool", "key", "alt+F4"])

    def popup_menus(self, pid: int) -> list[tuple[int, int]]:
        """The top-left corners of the menus that the program PID shows."""
        return [self.geometry(w)[0]
                for w in self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ""],
                                  check=False).stdout.split()
                if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in self.run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"],
                                                                check=False).stdout]

    def windows_named(self, name: str) -> list[str]:
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], check=False).stdout
        return out.split()

    def start_sound(self, microphone: bool = True) -> "Sound":
        """Starts a private PulseAudio server for the program (see Sound)."""
        return Sound(self, microphone).start()

    def __exit__(self, *exc) -> None:
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Sound:
    """A private PulseAudio server: a null sink as the program's speaker and,
    with MICROPHONE, a virtual microphone. WebKit offers no sink's monitor as
    a capture device, but it does offer a source remapped from one: what is
    played into the feed sink is what the microphone hears."""

    SPEAKER = "spk"
    FEED = "micfeed"
    MICROPHONE = "vmic"

    def __init__(self, desk: Desktop, microphone: bool = True):
        self.desk, self.microphone = desk, microphone

    def start(self) -> "Sound":
        self.desk.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=true",
                         "-L", "module-native-protocol-unix", "-L", f"module-null-sink sink_name={self.SPEAKER}"],
                        stdout=open(self.desk.tmp / "pulse.log", "w"), stderr=subprocess.STDOUT)
        native = Path(self.desk.env["XDG_RUNTIME_DIR"]) / "pulse" / "native"
        wait_until(native.exists, 60, "the PulseAudio socket")
        wait_until(lambda: self.pactl("info").returncode == 0, 60, "PulseAudio")
        self.pactl("set-default-sink", self.SPEAKER, check=True)
        if self.microphone:
            self.plug_in_microphone()
        return self

    def plug_in_microphone(self) -> None:
        """Adds the virtual microphone (also while the program runs) and makes it the default."""
        self.pactl("load-module", "module-null-sink", f"sink_name={self.FEED}", check=True)
        self.pactl("load-module", "module-remap-source", f"master={self.FEED}.monitor",
                   f"source_name={self.MICROPHONE}", check=True)
        self.pactl("set-default-source", self.MICROPHONE, check=True)
        self.microphone = True

    def pactl(self, *args: str, check: bool = False) -> subprocess.CompletedProcess:
        return self.desk.run(["pactl", *args], check=check)

    def _source_index(self, name: str) -> str | None:
        for line in self.pactl("list", "short", "sources").stdout.splitlines():
            fields = line.split("\t")
            if len(fields) > 1 and fields[1] == name:
                return fields[0]
        return None

    def microphone_users(self) -> int:
        """How many capture streams record from the virtual microphone."""
        index = self._source_index(self.MICROPHONE)
        return sum(1 for line in self.pactl("list", "short", "source-outputs").stdout.splitlines()
                   if index is not None and line.split("\t")[1:2] == [index])

    def speak(self, text: str, voice: str = "ko") -> subprocess.Popen:
        """Says TEXT into the microphone (espeak-ng through the feed sink);
        returns the player, which ends when the speech has been played."""
        wav = self.desk.tmp / f"speech-{time.monotonic_ns()}.wav"
        subprocess.run(["espeak-ng", "-v", voice, "-w", str(wav), text], check=True, capture_output=True)
        return self.desk.spawn(["paplay", "-d", self.FEED, str(wav)])

    def record(self) -> "Recording":
        """Starts recording what the program plays on the speaker."""
        return Recording(self)


class Recording:
    """What the speaker plays from now on, as 16 kHz 16-bit mono samples."""

    RATE = 16000

    def __init__(self, sound: Sound):
        self.path = sound.desk.tmp / f"speaker-{time.monotonic_ns()}.raw"
        self.proc = sound.desk.spawn(["parec", "-d", f"{Sound.SPEAKER}.monitor", "--format=s16le",
                                      f"--rate={self.RATE}", "--channels=1", "--raw"], stdout=open(self.path, "wb"))

    def samples(self) -> list[int]:
        data = array.array("h")
        raw = self.path.read_bytes()
        data.frombytes(raw[: len(raw) // 2 * 2])
        return data.tolist()

    def loudest_rms(self, window: float = 0.05) -> float:
        """The RMS of the loudest WINDOW seconds recorded so far (0 for silence)."""
        s = self.samples()
        n = max(1, int(self.RATE * window))
        best = 0.0
        for i in range(0, max(1, len(s) - n + 1), n):
            chunk = s[i:i + n]
            if chunk:
                best = max(best, (sum(x * x for x in chunk) / len(chunk)) ** 0.5)
        return best

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()


def process_tree(pid: int) -> list[int]:
    """PID and every process below it (WebKit's web and network processes)."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry.name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def web_processes(pid: int) -> list[int]:
    """The web content processes started by the program PID."""
    def is_web_process(p: int) -> bool:
        try:
            return Path(f"/proc/{p}/cmdline").read_bytes().split(b"\0")[0].endswith(b"/WebKitWebProcess")
        except OSError:
            return False
    return [p for p in process_tree(pid)[1:] if is_web_process(p)]


def listening_sockets(port: int) -> set[str]:
    """The socket inodes listening on PORT at an address that takes the
    loopback's connections (127.0.0.1, any address, ::1, ::)."""
    serves_loopback = {"0100007F", "00000000", "00000000000000000000000001000000",
                       "00000000000000000000000000000000", "0000000000000000FFFF00000100007F"}
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            address, local_port = fields[1].split(":")
            if fields[3] == "0A" and int(local_port, 16) == port and address in serves_loopback:
                inodes.add(fields[9])
    return inodes


def socket_owners(inodes: set[str]) -> dict[str, set[int]]:
    """For each socket inode, the processes that hold it (among those whose
    descriptors this user may read)."""
    owners: dict[str, set[int]] = {i: set() for i in inodes}
    wanted = {f"socket:[{i}]": i for i in inodes}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fds = list((entry / "fd").iterdir())
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(fd)
            except OSError:
                continue
            if target in wanted:
                owners[wanted[target]].add(int(entry.name))
    return owners


def describe_process(pid: int) -> str:
    try:
        command = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return f"pid {pid}"
    return f"pid {pid} ({command})"


class ForeignListener(RuntimeError):
    """The backend port is served by a process the harness did not start."""


class Backend:
    """The local stand-in backend at the address compiled into the program,
    with its test-control endpoints on. Nothing runs against it until its
    ready line has come and it alone listens on the port."""

    def __init__(self, desk: Desktop, extra_args: list[str] | None = None, binary: Path | None = None):
        self.desk = desk
        self.url = BACKEND_URL
        self.port = int(BACKEND_URL.rsplit(":", 1)[1].split("/")[0])
        self.extra_args = extra_args or []
        self.binary = binary or BACKEND_BINARY
        self.proc: subprocess.Popen | None = None

    def __enter__(self) -> "Backend":
        if not self.binary.exists():
            raise RuntimeError(f"{self.binary} is missing")
        # The port is compiled into the program: wait while another run holds it.
        wait_until(lambda: not port_open(self.port), 900, f"port {self.port} to be free (is a backend running?)",
                   interval=0.5)
        data = self.desk.tmp / "backend"
        data.mkdir()
        log = self.desk.tmp / "backend.log"
        self.proc = self.desk.spawn([str(self.binary), "--port", str(self.port), "--data-dir", str(data),
                                     "--test-control", *self.extra_args],
                                    stdout=open(log, "w"), stderr=subprocess.STDOUT)
        try:
            self._check_listener(log)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _check_listener(self, log: Path) -> None:
        """Waits for the stand-in's ready line, then makes sure that every
        listener on the port is this stand-in; raises ForeignListener
        otherwise."""
        ready = f"pelto-backend listening on {self.url} ("

        def held_by() -> str:
            owners = socket_owners(listening_sockets(self.port))
            pids = sorted({p for held in owners.values() for p in held})
            unknown = [i for i, held in owners.items() if not held]
            return ", ".join([describe_process(p) for p in pids] + [f"a socket of another user (inode {i})"
                                                                     for i in unknown]) or "nobody"

        def ready_or_gone() -> bool:
            lines = log.read_text(errors="replace").splitlines()
            return any(line.startswith(ready) for line in lines) or self.proc.poll() is not None

        wait_until(ready_or_gone, 60, f"the stand-in's ready line ({ready}…)")
        if self.proc.poll() is not None:
            raise ForeignListener(
                f"the stand-in (pid {self.proc.pid}) exited with {self.proc.returncode} before it was ready; "
                f"port {self.port} is held by {held_by()}. Its output:\n{log.read_text(errors='replace')}")
        owners = socket_owners(listening_sockets(self.port))
        if not owners or any(held != {self.proc.pid} for held in owners.values()):
            raise ForeignListener(f"port {self.port} is served by {held_by()}, not only by the harness's stand-in "
                                  f"(pid {self.proc.pid})")

    def request(self, method: str, path: str, body: Any = None, headers: dict | None = None) -> tuple[int, Any]:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method, headers={
            "content-type": "application/json", **(headers or {})})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                text = r.read().decode()
                return r.status, (json.loads(text) if text else None)
        except urllib.error.HTTPError as e:
            text = e.read().decode()
            try:
                return e.code, json.loads(text)
            except ValueError:
                return e.code, text

    @contextlib.contextmanager
    def held(self):
        """Holds the stand-in (SIGSTOP) for the block: whatever the program
        asks of it meanwhile is answered only after the block, so the test
        can prepare a page before the backend lets it go on."""
        self.proc.send_signal(signal.SIGSTOP)
        try:
            yield
        finally:
            self.proc.send_signal(signal.SIGCONT)

    def __exit__(self, *exc) -> None:
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


def click_for_real(desk: "Desktop", app: "Pelto", window: str, css: str, from_right: float) -> int:
    """A real mouse click (xdotool) on the first element matching CSS in
    WINDOW, FROM_RIGHT window pixels left of its right edge, half way down;
    gives the x it clicked at. Unlike a WebDriver click it does not wait for
    the page to handle it, so it also works when the click hides or
    minimizes the window."""
    box = app.execute("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
        const z = Number(getComputedStyle(document.documentElement).zoom) || 1;
        return [r.right * z, (r.top + r.height / 2) * z];""", css)
    x, y = round(box[0] - from_right), round(box[1])
    desk.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"])
    return x


class WebDriverError(AssertionError):
    pass


class Pelto:
    """The program, started by WebKitWebDriver with --automation."""

    def __init__(self, desk: Desktop, binary: Path = BINARY):
        self.desk = desk
        self.binary = binary
        self.driver: subprocess.Popen | None = None
        self.session: str | None = None
        self.handles: dict[str, str] = {}

    # -- WebDriver plumbing ------------------------------------------------
    def _call(self, method: str, path: str, body: Any = None, timeout: float = 60) -> Any:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"content-type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read().decode()).get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read().decode()[:500]}") from None

    def s(self, method: str, path: str, body: Any = None, timeout: float = 60) -> Any:
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    def __enter__(self) -> "Pelto":
        self.port = free_port()
        self.driver = self.desk.spawn(["WebKitWebDriver", f"--port={self.port}"],
                                      stdout=open(self.desk.tmp / "driver.log", "w"), stderr=subprocess.STDOUT)
        wait_until(lambda: port_open(self.port), 60, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(self.binary), "args": ["--automation"]},
        }}}
        value = self._call("POST", "/session", caps, timeout=120)
        self.session = value["sessionId"]
        return self

    def __exit__(self, *exc) -> None:
        if self.session:
            try:
                self._call("DELETE", f"/session/{self.session}", timeout=20)
            except Exception:  # noqa: BLE001 - the program may be gone already
                pass

    # -- windows -------------------------------------------------------------
    def window_handles(self) -> list[str]:
        return self.s("GET", "/window/handles")

    def label_of_current(self) -> str:
        view = self.execute("return new URLSearchParams(location.search).get('view') || 'main';")
        return view

    def _select(self, label: str) -> bool:
        """Makes the window showing LABEL's page current; False when none does."""
        for h in self.window_handles():
            self.s("POST", "/window", {"handle": h})
            try:
                if self.label_of_current() == label:
                    return True
            except WebDriverError:
                continue
        return False

    def switch_to(self, label: str, timeout: float = 60) -> None:
        """Switches to the window showing the page of LABEL (main, nudge, voice)."""
        wait_until(lambda: self._select(label), timeout, f"window {label}")

    def has_window(self, label: str) -> bool:
        current = self.s("GET", "/window")
        try:
            return self._select(label)
        finally:
            try:
                self.s("POST", "/window", {"handle": current})
            except WebDriverError:
                pass

    # -- page ----------------------------------------------------------------
    def execute(self, script: str, *args: Any) -> Any:
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args: Any, timeout: float = 60) -> Any:
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout=timeout)

    def invoke(self, cmd: str, args: dict | None = None, timeout: float = 60) -> dict:
        """Invokes a native command from the current page through the bridge;
        returns {"ok": True, "value": …} or {"ok": False, "error": …}."""
        return self.execute_async(
            """const [cmd, args, done] = arguments;
               window.webkit.messageHandlers.pelto.postMessage(JSON.stringify({cmd, args}))
                 .then(r => done(JSON.parse(r)), e => done({ok: false, error: 'bridge: ' + String(e)}));""",
            cmd, args or {}, timeout=timeout)

    def record_events(self) -> None:
        """Starts recording every event the current page receives."""
        self.execute("""if (!window.__peltoEvents) {
            window.__peltoEvents = [];
            const b = window.__PELTO_BRIDGE__, orig = b.event;
            b.event = (n, p) => { window.__peltoEvents.push([n, p]); orig(n, p); };
        }""")

    def events(self) -> list:
        return self.execute("return window.__peltoEvents || [];")

    def find(self, css: str) -> str | None:
        try:
            el = self.s("POST", "/element", {"using": "css selector", "value": css})
        except WebDriverError:
            return None
        return next(iter(el.values())) if el else None

    def wait_for_css(self, css: str, timeout: float = 60) -> str:
        return wait_until(lambda: self.find(css), timeout, f"element {css}")

    def click(self, css: str) -> None:
        self.s("POST", f"/element/{self.wait_for_css(css)}/click", {})

    def type(self, css: str, text: str) -> None:
        self.s("POST", f"/element/{self.wait_for_css(css)}/value", {"text": text})

    def text(self, css: str) -> str:
        return self.s("GET", f"/element/{self.wait_for_css(css)}/text")

    def title(self) -> str:
        return self.s("GET", "/title")

    def screenshot(self, path: Path) -> None:
        import base64
        path.write_bytes(base64.b64decode(self.s("GET", "/screenshot")))

    def local_storage(self, key: str) -> Any:
        return self.execute("return localStorage.getItem(arguments[0]);", key)


def sign_up(app: "Pelto", email: str = "founder@example.com", password: str = "secret12") -> None:
    """Signs a new user up through the sign-in page of the main window
    (the stand-in backend gives a session at once) and waits for the app."""
    app.switch_to("main")
    app.wait_for_css(".login")
    app.click(".login-links button")  # 계정이 없어요 → 회원가입
    app.type('input[type="email"]', email)
    app.type('input[type="password"]', password)
    app.click(".login-submit")
    app.wait_for_css("main.helm", 90)


def onboard(app: "Pelto", main_task: str = "Q3 사업계획서") -> None:
    """Goes through the three onboarding steps with one main task and waits
    for the chat view."""
    app.click(".ob-card .btn-primary")
    app.type(".ob-input", main_task)
    app.click(".ob-buttons .btn-primary")
    app.click(".ob-card .btn-primary")
    app.wait_for_css("main.chatview", 90)


def sign_up_and_onboard(app: "Pelto", main_task: str = "Q3 사업계획서", email: str = "founder@example.com",
                        password: str = "secret12") -> None:
    sign_up(app, email, password)
    onboard(app, main_task)


def main(tests: dict[str, Callable[[], None]]) -> None:
    """Runs the named test functions and prints the plain closing line."""
    only = sys.argv[1:]
    passed = failed = 0
    for name, fn in tests.items():
        if only and name not in only:
            continue
        start = time.monotonic()
        try:
            fn()
            passed += 1
            print(f"PASS {name} ({time.monotonic() - start:.1f}s)", flush=True)
        except Exception as e:  # noqa: BLE001
            failed += 1
            import traceback
            traceback.print_exc()
            print(f"FAIL {name}: {e}", flush=True)
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
