"""The harness itself: a test runs only against the stand-in backend that
the harness started. Another process that holds the backend port when the
harness starts its stand-in (another run's stand-in that took the port in
between, or any other listener) is refused with a message naming it."""

import os
import socket
import stat

from harness import BACKEND_BINARY, Backend, Desktop, ForeignListener, main, wait_until


class PortTakenAtStart(Desktop):
    """No X server: only the harness's process handling. TAKE runs just
    before the harness starts its stand-in, after it found the port free."""

    def __init__(self, take):
        super().__init__()
        self.take, self.taken = take, None

    def spawn(self, argv, **kw):
        if self.take:
            take, self.take = self.take, None
            self.taken = take(self)
        return super().spawn(argv, **kw)


def another_stand_in(desk: Desktop) -> int:
    """Another run's stand-in on the port; its pid."""
    port = Backend(desk).port
    data = desk.tmp / "other"
    data.mkdir()
    out = desk.tmp / "other.log"
    proc = Desktop.spawn(desk, [str(BACKEND_BINARY), "--port", str(port), "--data-dir", str(data)],
                         stdout=open(out, "w"))
    wait_until(lambda: "pelto-backend listening on" in out.read_text(), 60, "the other stand-in")
    return proc.pid


def a_plain_listener(desk: Desktop) -> int:
    """A listening socket of this process on the port; its pid."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", Backend(desk).port))
    s.listen()
    desk.listener = s
    return os.getpid()


def says_ready_without_listening(desk: Desktop):
    """A stand-in that prints the ready line but serves nothing itself."""
    fake = desk.tmp / "says-ready"
    fake.write_text(f'#!/bin/sh\necho "pelto-backend listening on {Backend(desk).url} (offline model answers, '
                    'e-mail confirmation off)"\nexec sleep 600\n')
    fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
    return fake


def a_foreign_listener_is_refused():
    cases = [
        # (what holds the port, the stand-in the harness starts)
        ("another stand-in took the port in between", another_stand_in, None),
        ("a listener took the port in between, and the stand-in says it is ready", a_plain_listener,
         says_ready_without_listening),
    ]
    for name, take, binary in cases:
        desk = PortTakenAtStart(take)
        try:
            backend = Backend(desk, binary=binary(desk) if binary else None)
            try:
                with backend:
                    raise AssertionError(f"{name}: the harness ran against a stand-in it did not start")
            except ForeignListener as e:
                assert f"pid {desk.taken} " in str(e), (name, str(e))
                print(f"{name}: refused — {str(e).splitlines()[0]}", flush=True)
            assert backend.proc.poll() is not None, f"{name}: the harness left its own process running"
        finally:
            listener = getattr(desk, "listener", None)
            if listener:
                listener.close()
            desk.__exit__(None, None, None)


def its_own_stand_in_is_taken():
    desk = PortTakenAtStart(None)
    try:
        with Backend(desk) as backend:
            assert backend.request("GET", "/health") == (200, {"status": "ok"})
    finally:
        desk.__exit__(None, None, None)


if __name__ == "__main__":
    main({
        "a_foreign_listener_is_refused": a_foreign_listener_is_refused,
        "its_own_stand_in_is_taken": its_own_stand_in_is_taken,
    })
