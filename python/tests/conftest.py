"""Fixtures: velkin-sim as a separate process on a port of its own choosing.

Environment: VELKIN_LIBRARY (the library under test), VELKIN_SIM (the
velkin-sim program; default: velkin-sim on PATH)."""

import os
import re
import shutil
import signal
import subprocess
import tempfile

import pytest


class Sim:
    def __init__(self, args):
        program = os.environ.get("VELKIN_SIM") or shutil.which("velkin-sim")
        if not program:
            pytest.fail("velkin-sim not found: set VELKIN_SIM to its path")
        self._out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([program, "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=self._out, text=True)
        line = self.proc.stdout.readline()  # the first line, or "" when it ends
        m = re.search(r"listening on ([0-9.]+):([0-9]+)", line)
        if not m:
            self.stop()
            pytest.fail(f"velkin-sim did not start: {line!r}")
        self.port = int(m.group(2))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._out.close()


@pytest.fixture
def sim():
    """A simulator with two devices and slow frames of two fingers."""
    s = Sim(["--devices", "2", "--rate", "30", "--fingers", "2", "--trail", "4"])
    yield s
    s.stop()


# Plug and state notifications for device 2, over and over, so that a test
# sees them whenever its session comes up.
EVENT_SCRIPT = """\
+0.3 unplug 2
+0.3 plug 2
+0.3 state 2 5 code=7 flag=1 value=0x1234
+0.3 state 2 2
+0.3 repeat
"""


@pytest.fixture
def scripted_sim(tmp_path):
    script = tmp_path / "events.txt"
    script.write_text(EVENT_SCRIPT)
    s = Sim(["--devices", "2", "--rate", "0", "--script", str(script)])
    yield s
    s.stop()
