"""Bindings keep their lifetimes when the UTC clock steps, with the relay alone under libfaketime:
its UTC moved, its monotonic and boot clocks left alone, as an NTP step or a wrong clock at boot
leaves them."""

import contextlib
import sqlite3
import time

import pytest
from lab import PROGRAM, Campus, eventually
from peers import kea6
from test_persistence import bindings, delegate, reboot, routes, state

YEAR = 365 * 86400


def fake_library():
    """libfaketime for the program's own word size."""
    with open(PROGRAM, "rb") as program:
        is_32_bit = program.read(5)[4] == 1
    arch = "i386-linux-gnu" if is_32_bit else "x86_64-linux-gnu"
    return f"/usr/lib/{arch}/faketime/libfaketime.so.1"


def _unfakeable():
    """Why libfaketime cannot move this program's clock, if it cannot."""
    with open(PROGRAM, "rb") as program:
        binary = program.read()
    with open(fake_library(), "rb") as library:
        wraps_64_bit_reads = b"__clock_gettime64" in library.read()
    if b"__asan_init" in binary:
        return "libfaketime and the address sanitizer free the same memory at start: use a release build"
    if b"__clock_gettime64" in binary and not wraps_64_bit_reads:
        return "this libfaketime moves only 32-bit clock reads, and the program reads in 64 bits"
    return None


pytestmark = pytest.mark.skipif(bool(_unfakeable()), reason=str(_unfakeable()))


class FakeTime:
    """The relay's UTC, set by a file that it reads at every look at the clock."""

    def __init__(self, lab, setting):
        self.file = lab.directory("faketime") / "setting"
        self.set(setting)
        self.env = {"LD_PRELOAD": fake_library(), "FAKETIME_TIMESTAMP_FILE": str(self.file),
                    "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                    "ASAN_OPTIONS": "verify_asan_link_order=0"}

    def set(self, setting):
        """"-365d", "+0", or an absolute "@2039-06-01 00:00:00"."""
        self.file.write_text(setting + "\n")


def stepped(relay):
    return relay.log.read_text().count("UTC clock stepped")


def lease(campus, valid):
    kea6(campus.server, **{"valid-lifetime": valid, "preferred-lifetime": valid // 2,
                           "renew-timer": valid // 4, "rebind-timer": valid // 3})
    return delegate(campus)


@pytest.fixture
def clients(lab):
    """The usual network, its server started by each test with the lifetimes that it needs."""
    return Campus(lab)


def test_a_binding_made_before_a_step_forward_outlives_a_restart(lab, clients):
    clock = FakeTime(lab, "-365d")
    relay = lab.relay(clients.switch, state(), env=clock.env)
    prefix = lease(clients, 600)
    bound = bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
    assert bound < time.time() - YEAR + 60

    clock.set("+0")
    eventually(lambda: stepped(relay) == 1, "the step to be noticed")
    moved = bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
    assert time.time() - 60 < moved <= time.time()
    relay.stop()
    relay.start()
    assert list(bindings(relay)) == [prefix] and routes(clients.switch) == [prefix]
    assert bindings(relay)[prefix]["addrAttrs"]["allotmentTime"] == moved
    time.sleep(2)  # The start judges every binding at once.
    assert routes(clients.switch) == [prefix]


@pytest.mark.parametrize("boot", ["this boot", "another boot"])
def test_a_binding_restored_at_a_1970_clock_ends_with_its_lease(lab, clients, boot):
    clock = FakeTime(lab, "+0")
    relay = lab.relay(clients.switch, state(), env=clock.env)
    prefix = lease(clients, 20)
    relay.stop()
    started = time.monotonic()
    if boot == "another boot":
        with contextlib.closing(sqlite3.connect(relay.persist_dir / "DhcpPdRoutes.db")) as file:
            columns = [row[1] for row in file.execute("PRAGMA table_info(DHCP_ROUTES)")]
            if "BOOT_ID" in columns:
                file.execute("UPDATE DHCP_ROUTES SET BOOT_ID = 'another boot'")
                file.commit()
    clock.set("@1970-01-02 00:00:00")
    reboot(relay)
    assert list(bindings(relay)) == [prefix] and routes(clients.switch) == [prefix]

    clock.set("+0")
    eventually(lambda: stepped(relay) == 1, "the step to be noticed")
    attrs = bindings(relay).get(prefix, {}).get("addrAttrs")
    assert attrs is None or attrs["allotmentTime"] <= time.time()
    eventually(lambda: routes(clients.switch) == [], "the route to go", timeout=30)
    assert time.monotonic() - started < 25
    assert bindings(relay) == {}


def test_after_2038_bindings_are_kept_stored_restored_and_traced(lab, clients):
    clock = FakeTime(lab, "@2039-06-01 00:00:00")
    relay = lab.relay(clients.switch, state(), env=clock.env)
    prefix = lease(clients, 600)
    bound = bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
    assert 2190499200 <= bound < 2190499200 + 120
    relay.stop()
    with contextlib.closing(sqlite3.connect(relay.persist_dir / "DhcpPdRoutes.db")) as file:
        assert [row[0] for row in file.execute("SELECT ALLOTMENT_TIME FROM DHCP_ROUTES")] == [bound]

    reboot(relay)
    assert list(bindings(relay)) == [prefix] and routes(clients.switch) == [prefix]
    lines = relay.cli("trace").stdout.splitlines()
    assert lines and all(line.startswith("2039-06-01") for line in lines[-20:]), lines[-20:]
