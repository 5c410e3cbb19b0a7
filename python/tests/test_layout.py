"""The ctypes records must have exactly the C records' layout."""

import ctypes
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from velkin import _cstructs as c

HEADER = Path(__file__).resolve().parents[2] / "velkin" / "velkin.h"


def stated_sizes():
    """The sizes that velkin.h states in its comments: `} Name; /* N bytes */`,
    `} Name; /* N */` or `typedef struct Name { /* N bytes ... */`."""
    text = HEADER.read_text()
    sizes = {}
    for name, n in re.findall(r"\}\s*(\w+);\s*/\*\s*(\d+)(?: bytes)?\s*\*/", text):
        sizes[name] = int(n)
    for name, n in re.findall(r"typedef struct (\w+) \{\s*/\*\s*(\d+) bytes", text):
        sizes[name] = int(n)
    return sizes


def test_sizes_equal_the_header_statements():
    sizes = stated_sizes()
    # The header states the size of every record that has a fixed one.
    assert {"ClientSettings", "DeviceInfo", "DeviceState", "DeviceSettingConfig", "TouchConfigEntry",
            "DeviceTouchConfig", "CalibrationEntry", "DeviceCalibrationConfig", "DeviceAdvanceConfig",
            "DeviceFunctionConfig", "CalibrationFineTuning", "VelkinStatistics"} <= set(sizes)
    for name, size in sizes.items():
        assert ctypes.sizeof(getattr(c, name)) == size, name


@pytest.mark.skipif(not shutil.which(os.environ.get("CC", "cc")), reason="no C compiler")
def test_every_offset_equals_the_c_compilers(tmp_path):
    """Compiles a C program that prints sizeof and every field's offsetof as
    the compiler sees them in velkin.h, and compares them all."""
    lines = ["#include <stddef.h>", "#include <stdio.h>", '#include "velkin/velkin.h"', "int main(void) {"]
    expected = []
    for rec in c.ALL:
        name = rec.__name__
        lines.append(f'  printf("%zu\\n", sizeof({name}));')
        expected.append(f"{name} size {ctypes.sizeof(rec)}")
        for field, _ in rec._fields_:
            lines.append(f'  printf("%zu\\n", offsetof({name}, {field}));')
            expected.append(f"{name}.{field} {getattr(rec, field).offset}")
    lines += ["  return 0;", "}"]
    src = tmp_path / "layout.c"
    src.write_text("\n".join(lines) + "\n")
    exe = tmp_path / "layout"
    subprocess.run([os.environ.get("CC", "cc"), "-I", str(HEADER.parents[1]), str(src), "-o", str(exe)],
                   check=True)
    values = subprocess.run([str(exe)], check=True, capture_output=True, text=True).stdout.split()
    actual = [f"{e.rsplit(' ', 1)[0]} {v}" for e, v in zip(expected, values)]
    assert len(values) == len(expected)
    assert actual == expected


def test_package_version_is_the_headers():
    text = HEADER.read_text()
    header = ".".join(re.search(rf"#define VELKIN_VERSION_{p} (\d+)", text).group(1)
                      for p in ("MAJOR", "MINOR", "PATCH"))
    import velkin
    pyproject = (HEADER.parents[1] / "python" / "pyproject.toml").read_text()
    assert velkin.__version__ == header
    assert re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1) == header
    assert header.split(".")[0] == str(velkin._library.INTERFACE_MAJOR)
