"""Bindings and their routes across crashes, reboots and a database that cannot be written."""

import contextlib
import shutil
import sqlite3

import pytest
from lab import CONFIG, Campus, Relay, eventually, run
from peers import Dhclient, kea6


def state(**settings):
    vlan = {"serverIp6": [{"ip": Campus.SERVER6}], "route6Install": "pd"}
    # The interval reaches the relay only together with a global setting.
    return {CONFIG: {"intfConfig": {"Vlan10": vlan}, "vssControlDisable": True, **settings}}


@pytest.fixture
def campus(lab):
    made = Campus(lab)
    kea6(made.server)
    return made


def delegate(campus):
    client = Dhclient(campus.client, "-6", "-P")
    prefix = client.lease()
    client.stop()
    return prefix


def bindings(relay):
    return relay.get()["intfStatus"]["Vlan10"]["prefixBinding"]


def routes(node):
    return [route["dst"] for route in node.ip_json("-6 route show proto 16")]


def database(relay):
    path = relay.persist_dir / "DhcpPdRoutes.db"
    return contextlib.closing(sqlite3.connect(path, isolation_level=None))


def stored(relay):
    with database(relay) as file:
        return [row[0] for row in file.execute("SELECT ASSIGNED_ADDR FROM DHCP_ROUTES")]


def reboot(relay):
    """Starts a relay that has ended, with nothing but its persist directory."""
    shutil.rmtree(relay.run_dir)
    relay.node.run("ip", "-6", "route", "flush", "proto", "16")
    assert routes(relay.node) == []
    return relay.start()


@pytest.mark.parametrize("ending", ["SIGTERM", "crash and restart"])
def test_a_binding_that_was_not_stored_yet_returns_after_a_reboot(lab, campus, ending):
    relay = lab.relay(campus.switch, state(interval=3600))
    prefix = delegate(campus)
    before = bindings(relay)
    assert list(before) == [prefix] and stored(relay) == []
    if ending == "SIGTERM":
        relay.stop()
    else:
        relay.kill()
        assert bindings(relay.start()) == before and routes(campus.switch) == [prefix]
        relay.kill()

    reboot(relay)
    assert bindings(relay) == before
    eventually(lambda: routes(campus.switch) == [prefix], "the route")
    dump = relay.cli("command", "DUMP_DHCPRELAY_STATE").stdout
    assert dump.count(f"Prefix: {prefix}\n") == 2
    assert "Records stored in persistent store: 1\n" in dump

    relay.stop()
    with database(relay) as file:
        file.execute("UPDATE DHCP_ROUTES SET ALLOTMENT_TIME = ALLOTMENT_TIME - VALID_LIFE_TIME")
    reboot(relay)
    assert bindings(relay) == {} and stored(relay) == []


@pytest.mark.parametrize("fault, report", [
    ("corrupt", "file is not a database"),
    ("locked", "is locked"),
    ("read-only", "readonly database"),
    ("full", "disk is full"),
])
def test_relaying_goes_on_without_the_database(lab, campus, fault, report):
    relay = Relay(campus.switch, state(interval=0))
    lab.relays.append(relay)
    relay.persist_dir.mkdir()
    run("mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", relay.persist_dir)
    lab.cleanup.callback(run, "umount", "--lazy", relay.persist_dir)
    relay.start().stop()

    if fault == "corrupt":
        (relay.persist_dir / "DhcpPdRoutes.db").write_text("x" * 8192)
    elif fault == "locked":
        other = lab.cleanup.enter_context(database(relay))
        other.execute("BEGIN EXCLUSIVE")
    elif fault == "read-only":
        run("mount", "-o", "remount,ro,bind", relay.persist_dir)
    else:
        run("dd", "if=/dev/zero", f"of={relay.persist_dir}/filler", check=False)

    relay.start()
    prefix = delegate(campus)
    eventually(lambda: report in relay.log.read_text(), "the report")
    eventually(lambda: routes(campus.switch) == [prefix], "the route")
    if fault == "locked":
        other.execute("COMMIT")
        eventually(lambda: stored(relay) == [prefix], "the row")
