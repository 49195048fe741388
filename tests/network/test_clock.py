"""Bindings keep their lifetimes when the UTC clock steps, with the relay alone under a preloaded
clock (moved_clock.py): its UTC moved, its monotonic and boot clocks left alone, as an NTP step or a
wrong clock at boot leaves them."""

import contextlib
import sqlite3
import time

import pytest
from lab import PROGRAM, Campus, eventually
from moved_clock import FakeTime, has_sanitizers, library
from peers import kea6
from test_delegation import PEER
from test_persistence import bindings, delegate, reboot, routes, state

YEAR = 365 * 86400

# The one reason to skip: a missing tool fails the tests, and scripts/test runs them on the release
# and 32-bit builds.
pytestmark = [pytest.mark.clock,
              pytest.mark.skipif(has_sanitizers(PROGRAM), reason="libfaketime and the address "
                                 "sanitizer free the same memory at start: use a release build")]


@pytest.fixture(scope="session")
def preload():
    """What moves the relay's UTC (moved_clock.py)."""
    try:
        return library(PROGRAM)
    except RuntimeError as missing:
        pytest.fail(str(missing))


@pytest.fixture
def utc(lab, preload):
    return FakeTime(lab.directory("faketime"), PROGRAM)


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


def test_a_binding_made_before_a_step_forward_outlives_a_restart(lab, clients, utc):
    utc.set("-365d")
    relay = lab.relay(clients.switch, state(), env=utc.env)
    prefix = lease(clients, 600)
    bound = bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
    assert bound < time.time() - YEAR + 60

    utc.set("+0")
    eventually(lambda: stepped(relay) == 1, "the step to be noticed")
    moved = bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
    assert time.time() - 60 < moved <= time.time()
    relay.stop()
    relay.start()
    assert list(bindings(relay)) == [prefix] and routes(clients.switch) == [prefix]
    assert bindings(relay)[prefix]["addrAttrs"]["allotmentTime"] == moved
    time.sleep(2)  # The start judges every binding at once.
    assert routes(clients.switch) == [prefix]


def test_a_binding_restored_at_a_1970_clock_ends_with_its_lease(lab, clients, utc):
    relay = lab.relay(clients.switch, state(), env=utc.env)
    prefix = lease(clients, 20)
    relay.stop()
    utc.set("@1970-01-02 00:00:00")
    restored = time.monotonic()
    reboot(relay)
    assert list(bindings(relay)) == [prefix] and routes(clients.switch) == [prefix]

    utc.set("+0")
    eventually(lambda: stepped(relay) == 1, "the step to be noticed")
    attrs = bindings(relay).get(prefix, {}).get("addrAttrs")
    assert attrs is None or attrs["allotmentTime"] <= time.time()
    eventually(lambda: routes(clients.switch) == [], "the route to go", timeout=30)
    assert time.monotonic() - restored < 20 + 5, "no longer than its valid lifetime from the start"
    assert bindings(relay) == {}


def test_after_2038_bindings_are_kept_stored_restored_and_traced(lab, clients, utc):
    utc.set("@2039-06-01 00:00:00")
    relay = lab.relay(clients.switch, state(), env=utc.env)
    prefix = lease(clients, 600)
    bound = bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
    since_bound = time.monotonic()
    assert 2190499200 <= bound < 2190499200 + 120
    relay.stop()
    with contextlib.closing(sqlite3.connect(relay.persist_dir / "DhcpPdRoutes.db")) as file:
        assert [row[0] for row in file.execute("SELECT ALLOTMENT_TIME FROM DHCP_ROUTES")] == [bound]

    reboot(relay)
    assert list(bindings(relay)) == [prefix] and routes(clients.switch) == [prefix]
    lines = relay.cli("trace").stdout.splitlines()
    assert lines and all(line.startswith("2039-06-01") for line in lines[-20:]), lines[-20:]

    # A withdrawn binding of the MLAG peer removes ours only if ours was allotted earlier. The
    # peer's clock is read from the newest allotment that it has shown, so it first shows one of
    # now, on another prefix: its clock agrees with ours.
    ours = clients.switch.ip_json(f"-6 route show {prefix} proto 16")
    def peer_binding(allotted):
        return {"addrAttrs": {"clientAddr": "fe80::d", "validLifeTime": 600,
                              "allotmentTime": allotted, "vrfName": "default"}}
    now = bound + (time.monotonic() - since_bound)
    relay.set({PEER: {"intfStatus": {"Vlan10": {"prefixBinding": {
        "2001:db8:200::/56": peer_binding(now)}}}}})
    for peer in (peer_binding(bound - 60), None):
        relay.set({PEER: {"intfStatus": {"Vlan10": {"prefixBinding": {prefix: peer}}}}})
    assert bindings(relay)[prefix]["addrAttrs"]["allotmentTime"] == pytest.approx(bound, abs=1e-3)
    eventually(lambda: clients.switch.ip_json(f"-6 route show {prefix} proto 16") == ours,
               "our route to come back")
