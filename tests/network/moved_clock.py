"""What moves a program's UTC clock, and only that: its monotonic and boot clocks read true, as an
NTP step or a wrong clock at boot leaves them. libfaketime on 64-bit x86; its 32-bit build moves
only the 32-bit reads of the clock, and the 32-bit relay reads in 64 bits, so for a 32-bit program
fake_utc.c is built and preloaded instead. The library has to match the program's word size: the
loader ignores one of the other class, and the program then runs on the true clock."""

import datetime
import functools
import math
import shutil
import tempfile
import time
from pathlib import Path

from lab import run

FAKE_UTC = Path(__file__).with_name("fake_utc.c")
LIBFAKETIME = Path("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")


def is_32_bit(program):
    with open(program, "rb") as file:
        return file.read(5)[4] == 1


def has_sanitizers(program):
    with open(program, "rb") as file:
        return b"__asan_init" in file.read()


@functools.cache
def library(program):
    """The library that moves the program's UTC; raises if it is missing."""
    if not is_32_bit(program):
        if not LIBFAKETIME.exists():
            raise RuntimeError(f"{LIBFAKETIME} is missing: install the package libfaketime")
        return LIBFAKETIME
    compiler = shutil.which("gcc") or shutil.which("clang-16")
    if not compiler:
        raise RuntimeError("no C compiler to build the 32-bit clock library: install gcc-multilib")
    built = Path(tempfile.mkdtemp(prefix="fake-utc-")) / "fake_utc.so"
    run(compiler, "-m32", "-shared", "-fPIC", "-O2", "-o", built, FAKE_UTC, "-ldl")
    return built


class FakeTime:
    """A program's UTC, set by a file that it reads at every look at the clock."""

    def __init__(self, directory, program):
        preloaded = library(program)
        self.file = Path(directory) / "setting"
        self.own = preloaded.name == "fake_utc.so"
        self.set("+0")
        if self.own:
            self.env = {"LD_PRELOAD": str(preloaded), "FAKE_UTC_FILE": str(self.file)}
        else:
            self.env = {"LD_PRELOAD": str(preloaded), "FAKETIME_TIMESTAMP_FILE": str(self.file),
                        "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}

    def set(self, setting):
        """"-365d", "+0", "+200" or "@2039-06-01 00:00:00", from which the clock runs on in this
        process and the next: libfaketime would start each process at the same absolute time."""
        if setting.startswith("@"):
            at = datetime.datetime.strptime(setting[1:], "%Y-%m-%d %H:%M:%S")
            offset = at.replace(tzinfo=datetime.timezone.utc).timestamp() - time.time()
            setting = f"{math.ceil(offset):+d}"
        elif self.own and setting.endswith("d"):
            setting = f"{int(setting[:-1]) * 86400:+d}"
        self.file.write_text(setting + "\n")
