"""Bindings and their routes across crashes, reboots and a database that cannot be written."""

import contextlib
import ipaddress
import itertools
import os
import random
import re
import select
import shutil
import signal
import socket
import sqlite3
import struct
import time

import pytest
from lab import CONFIG, PROGRAM, Campus, Relay, eventually, run
from peers import Dhclient, Kea, kea6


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


def stored_now(relay):
    """The stored prefixes, or None while there is no file with the table; makes no file."""
    path = relay.persist_dir / "DhcpPdRoutes.db"
    try:
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as file:
            return {row[0] for row in file.execute("SELECT ASSIGNED_ADDR FROM DHCP_ROUTES")}
    except sqlite3.OperationalError:
        return None


def reboot(relay):
    """Starts a relay that has ended, with nothing but its persist directory."""
    shutil.rmtree(relay.run_dir)
    relay.node.run("ip", "-6", "route", "flush", "proto", "16")
    assert routes(relay.node) == []
    return relay.start()


@pytest.mark.parametrize("ending", ["SIGTERM", "SIGHUP", "crash and restart"])
def test_a_binding_that_was_not_stored_yet_returns_after_a_reboot(lab, campus, ending):
    relay = lab.relay(campus.switch, state(interval=3600))
    prefix = delegate(campus)
    before = bindings(relay)
    assert list(before) == [prefix] and stored(relay) == []
    if ending.startswith("SIG"):
        relay.stop(getattr(signal, ending))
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


def test_two_programs_keep_their_own_bindings_and_never_share_a_persist_directory(lab):
    """Routers A and B, each with its own server and client."""
    routers = {}
    for name, suffix, delegated in (("A", "", "2001:db8:100::"), ("B", "b", "2001:db8:200::")):
        campus = Campus(lab, suffix=suffix)
        kea6(campus.server, delegated=delegated)
        routers[name] = campus
    a = lab.relay(routers["A"].switch, state(interval=0))

    # A second program on the same directory is refused at start, and names the first.
    b = Relay(routers["B"].switch, state(interval=0))
    refused = routers["B"].switch.run(PROGRAM, "run", "--run-dir", b.run_dir, "--persist-dir",
                                      a.persist_dir, check=False, timeout=20)
    assert refused.returncode == 1
    assert (f"{a.persist_dir}: another dhcp-relay already keeps its routes there (process "
            in refused.stderr and f", run directory {a.run_dir})" in refused.stderr)
    lab.relays.append(b.start())

    prefixes = {name: delegate(campus) for name, campus in routers.items()}
    relays = {"A": a, "B": b}

    def each_keeps_its_own():
        for name, relay in relays.items():
            assert list(bindings(relay)) == [prefixes[name]]
            eventually(lambda: stored(relay) == [prefixes[name]], f"{name}'s row")
            eventually(lambda: routes(relay.node) == [prefixes[name]], f"{name}'s route")

    each_keeps_its_own()
    a.stop()
    b.kill()  # Its lock goes with it.
    a.start()
    b.start()
    each_keeps_its_own()
    for relay in relays.values():
        relay.stop()
        reboot(relay)
    each_keeps_its_own()


@pytest.mark.parametrize("fault, report", [
    ("corrupt", "file is not a database"),
    ("locked", "is locked"),
    ("read-only", "readonly database"),
    ("full", "disk is full"),
    ("malformed row", "malformed rows left out: 1"),
])
def test_relaying_goes_on_without_the_database(lab, campus, fault, report):
    relay = Relay(campus.switch, state(interval=0))
    lab.relays.append(relay)
    relay.persist_dir.mkdir()
    run("mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", relay.persist_dir)
    lab.cleanup.callback(run, "umount", "--lazy", relay.persist_dir)
    relay.start().stop()

    if fault == "corrupt":
        (relay.persist_dir / "DhcpPdRoutes.db").write_text("x" * 8192)
    elif fault == "locked":
        other = lab.cleanup.enter_context(database(relay))
        other.execute("BEGIN EXCLUSIVE")
    elif fault == "malformed row":
        with database(relay) as file:
            file.execute("INSERT INTO DHCP_ROUTES (VRF_NAME, INTF_ID, ASSIGNED_ADDR, VALID_LIFE_TIME,"
                         " IAID, ALLOTMENT_TIME, DUID, CLIENT_ADDR)"
                         " VALUES ('default', 'Vlan10', 'x', 1, 1, 1, x'', '')")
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
    elif fault != "malformed row":
        # What it could not store is said at the end, and makes the status 1.
        relay.process.send_signal(signal.SIGTERM)
        assert relay.process.wait(30) == 1
        relay.process = None
        assert "DhcpPdRoutes.db: changes not stored: 1\n" in relay.log.read_text()


def dhcp6_option(code, data):
    return struct.pack("!HH", code, len(data)) + data


def client_duid(number):
    return struct.pack("!HH", 3, 1) + number.to_bytes(6, "big")  # DUID-LL


def rapid_solicit(number):
    """A Solicit with Rapid Commit for one prefix, from client `number`."""
    return (struct.pack("!I", 1 << 24 | number & 0xffffff) + dhcp6_option(1, client_duid(number))
            + dhcp6_option(8, b"\0\0") + dhcp6_option(14, b"")
            + dhcp6_option(25, struct.pack("!3I", number, 0, 0)))


def release(number, prefix):
    """A Release of `prefix` from client `number`."""
    network = ipaddress.IPv6Network(prefix)
    held = struct.pack("!IIB", 0, 0, network.prefixlen) + network.network_address.packed
    return (struct.pack("!I", 8 << 24 | number & 0xffffff) + dhcp6_option(1, client_duid(number))
            + dhcp6_option(25, struct.pack("!3I", number, 0, 0) + dhcp6_option(26, held)))


def delegated_prefixes(reply):
    """The prefixes with a lifetime in the IA_PD options of a Reply."""
    def options(data):
        while len(data) >= 4:
            code, length = struct.unpack_from("!HH", data)
            yield code, data[4:4 + length]
            data = data[4 + length:]
    if reply[:1] != b"\x07":
        return []
    return [f"{ipaddress.IPv6Address(prefix[9:25])}/{prefix[8]}"
            for code, ia in options(reply[4:]) if code == 25
            for inner, prefix in options(ia[12:]) if inner == 26 and len(prefix) >= 25
            and struct.unpack_from("!I", prefix, 4)[0] > 0]


def test_kill_during_delegations_loses_no_answered_binding_and_leaves_no_stale_route(lab):
    """100 rounds of kill -9 under a stream of delegations; KILL_SEED=n repeats a run."""
    seed = int(os.environ.get("KILL_SEED", time.time_ns() % 10**6))
    print(f"KILL_SEED={seed}")
    chance = random.Random(seed)
    campus = Campus(lab)
    # Short leases, so that bindings also end while the relay is killed and restarted.
    lifetime = 6
    pd_pool = {"prefix": "2001:db8:100::", "prefix-len": 40, "delegated-len": 56}
    Kea(campus.server, 6, [{"subnet": "2001:db8:a::/64", "rapid-commit": True,
                            "pd-pools": [pd_pool]}],
        **{"valid-lifetime": lifetime, "preferred-lifetime": 4, "renew-timer": 2,
           "rebind-timer": 3})
    relay = lab.relay(campus.switch, state(interval=0.05))
    client = campus.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    client.bind(("::", 546))
    client.setblocking(False)
    with campus.client.entered():
        servers = ("ff02::1:2", 547, 0, socket.if_nametoindex("eth0"))
    answered, numbers = {}, itertools.count(1)  # Prefix to the time of its last Reply.

    def receive(wait=0):
        """Takes the Replies that have come, waiting up to `wait` s for the first."""
        count = 0
        while select.select([client], [], [], wait)[0]:
            for prefix in delegated_prefixes(client.recv(2048)):
                answered[prefix] = time.monotonic()
                count += 1
            wait = 0
        return count

    for _ in range(100):
        # A burst of Solicits, answered in bursts that the relay takes several at a time. The
        # seed chooses the Reply after which the relay is killed, or a moment if that comes first.
        burst, awaited = chance.randint(1, 40), chance.randint(0, 40)
        for _ in range(burst):
            client.sendto(rapid_solicit(next(numbers)), servers)
        deadline = time.monotonic() + chance.uniform(0, 0.2)
        while awaited > 0 and (left := deadline - time.monotonic()) > 0:
            awaited -= receive(left)
        relay.kill()
        receive()
        relay.start()

        held = set(bindings(relay))
        live = {prefix for prefix, when in answered.items()
                if when > time.monotonic() - lifetime + 2}
        assert live <= held, f"lost {sorted(live - held)[:5]} (KILL_SEED={seed})"
        if set(routes(campus.switch)) != held:
            eventually(lambda: set(routes(campus.switch)) == set(bindings(relay)),
                       f"the routes of the bindings (KILL_SEED={seed})")
    assert len(answered) > 200


class Clients:
    """Numbered DHCPv6 clients on the campus's client, each with a prefix from a server of its own
    that answers at once."""

    def __init__(self, campus):
        pd_pool = {"prefix": "2001:db8:100::", "prefix-len": 40, "delegated-len": 56}
        Kea(campus.server, 6, [{"subnet": "2001:db8:a::/64", "rapid-commit": True,
                                "pd-pools": [pd_pool]}])
        self.socket = campus.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.socket.bind(("::", 546))
        with campus.client.entered():
            self.servers = ("ff02::1:2", 547, 0, socket.if_nametoindex("eth0"))
        self.prefixes, self.numbers = {}, itertools.count(1)

    def delegate(self, count):
        """Each of `count` new clients asks until it has its prefix."""
        waiting = {next(self.numbers) for _ in range(count)}
        while waiting:
            for number in waiting:
                self.socket.sendto(rapid_solicit(number), self.servers)
            deadline = time.monotonic() + 2
            while waiting and select.select([self.socket], [], [], deadline - time.monotonic())[0]:
                reply = self.socket.recv(2048)
                number = int.from_bytes(reply[1:4], "big")
                if number in waiting and (prefixes := delegated_prefixes(reply)):
                    self.prefixes[number] = prefixes[0]
                    waiting.discard(number)

    def release(self, count):
        """The oldest `count` clients release their prefixes."""
        for number in sorted(self.prefixes)[:count]:
            self.socket.sendto(release(number, self.prefixes.pop(number)), self.servers)

    def live(self):
        return set(self.prefixes.values())


def small_file_system(lab, path):
    path.mkdir(exist_ok=True)
    run("mount", "-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", path)
    lab.cleanup.callback(run, "umount", "--lazy", path)


def holds(relay, live):
    """The status, the database and the routes all hold the live bindings, and no other."""
    assert set(bindings(relay)) == live
    assert set(stored(relay)) == live
    eventually(lambda: set(routes(relay.node)) == live, "the routes of the bindings")


@pytest.mark.parametrize("ending", ["SIGTERM", "kill"])
def test_a_journal_kept_behind_by_a_full_run_directory_never_outvotes_the_database(lab, ending):
    campus = Campus(lab)
    clients = Clients(campus)
    # The trace ring would fill the run directory on its own.
    relay = Relay(campus.switch, state(interval=0), env={"ZIPMARKDIR": str(lab.directory("ring"))})
    lab.relays.append(relay)
    small_file_system(lab, relay.run_dir)
    relay.start()
    clients.delegate(6)
    eventually(lambda: set(stored(relay)) == clients.live(), "the rows")

    filler = relay.run_dir / "filler"
    run("dd", "if=/dev/zero", f"of={filler}", check=False)
    clients.delegate(6)
    clients.release(3)
    eventually(lambda: set(stored(relay)) == clients.live(), "the rows during the fault")
    assert set(bindings(relay)) == clients.live()
    assert f"cannot write {relay.run_dir}/journal" in relay.log.read_text()
    if ending == "SIGTERM":
        relay.process.send_signal(signal.SIGTERM)
        status, relay.process = relay.process.wait(30), None
    else:
        relay.kill()

    filler.unlink()
    holds(relay.start(), clients.live())
    if ending == "SIGTERM":
        assert status == 1
        assert re.search(f"{relay.run_dir}/journal: changes not stored: [0-9]+",
                         relay.log.read_text())


def test_what_only_the_journal_held_is_stored_once_the_journal_falls_behind(lab):
    campus = Campus(lab)
    clients = Clients(campus)
    relay = Relay(campus.switch, state(interval=120),
                  env={"ZIPMARKDIR": str(lab.directory("ring"))})
    lab.relays.append(relay)
    small_file_system(lab, relay.run_dir)
    relay.start()
    clients.delegate(3)
    assert set(bindings(relay)) == clients.live() and not stored_now(relay)

    # The bindings wait out the interval in the journal alone, until it cannot be written.
    run("dd", "if=/dev/zero", f"of={relay.run_dir / 'filler'}", check=False)
    eventually(lambda: bindings(relay) and f"cannot write {relay.run_dir}/journal"
               in relay.log.read_text(), "the journal to fall behind")
    eventually(lambda: stored_now(relay) == clients.live(), "the rows", timeout=10)
    relay.kill()
    (relay.run_dir / "filler").unlink()
    holds(relay.start(), clients.live())


def test_a_damaged_line_in_the_journal_costs_no_stored_binding(lab):
    campus = Campus(lab)
    clients = Clients(campus)
    relay = lab.relay(campus.switch, state(interval=0))
    for _ in range(8):
        clients.delegate(1)
        eventually(lambda: set(stored(relay)) == clients.live(), "the row")
    relay.kill()

    journal = relay.run_dir / "journal"
    lines = journal.read_bytes().split(b"\n")
    changes = [number for number, line in enumerate(lines) if b"2001:db8:1" in line]
    lines[changes[len(changes) // 2]] = b"damaged"
    journal.write_bytes(b"\n".join(lines))
    holds(relay.start(), clients.live())
    assert "is damaged" in relay.log.read_text()


@pytest.mark.parametrize("fault, cause", [
    ("full", "No space left on device"),
    ("read-only", "Read-only file system"),
    ("made again", "its directory is gone"),
])
def test_what_the_persist_directory_refused_is_stored_once_it_takes_writes_again(lab, fault, cause):
    campus = Campus(lab)
    clients = Clients(campus)
    relay = Relay(campus.switch, state(interval=0))
    lab.relays.append(relay)
    small_file_system(lab, relay.directory / "flash")
    relay.persist_dir = relay.directory / "flash" / "persist"
    relay.start()
    clients.delegate(4)
    eventually(lambda: set(stored(relay)) == clients.live(), "the rows")

    filler = relay.persist_dir.parent / "filler"
    if fault == "full":
        run("dd", "if=/dev/zero", f"of={filler}", check=False)
    elif fault == "read-only":
        run("mount", "-t", "tmpfs", "-o", "ro,mode=0700", "tmpfs", relay.persist_dir)
    else:
        shutil.rmtree(relay.persist_dir)
    clients.release(2)
    clients.delegate(4)
    eventually(lambda: set(bindings(relay)) == clients.live(), "the bindings")

    if fault == "full":
        filler.unlink()
    elif fault == "read-only":
        run("umount", relay.persist_dir)
    else:
        relay.persist_dir.mkdir(mode=0o700)
    eventually(lambda: stored_now(relay) == clients.live(), "the rows", timeout=10)
    log = relay.log.read_text()
    assert cause in log and "DhcpPdRoutes.db takes writes again" in log
    relay.stop()
    holds(reboot(relay), clients.live())


@pytest.mark.parametrize("fault", ["file removed", "directory made again", "made again for all"])
def test_a_route_database_that_went_is_given_every_binding(lab, fault):
    campus = Campus(lab)
    clients = Clients(campus)
    relay = lab.relay(campus.switch, state(interval=0))
    clients.delegate(2)
    eventually(lambda: stored_now(relay) == clients.live(), "the rows")

    file = relay.persist_dir / "DhcpPdRoutes.db"
    if fault == "file removed":
        file.unlink()
    else:
        shutil.rmtree(relay.persist_dir)
        relay.persist_dir.mkdir()
        os.chmod(relay.persist_dir, 0o777 if fault == "made again for all" else 0o700)
    if fault == "made again for all":
        # Held to the rules of the start, it is not written until it is mended.
        clients.delegate(2)
        eventually(lambda: f"cannot open {file}: others may write to it" in relay.log.read_text(),
                   "the refusal", timeout=10)
        assert not file.exists()
        os.chmod(relay.persist_dir, 0o700)
    # Whether a change waits or not.
    eventually(lambda: stored_now(relay) == clients.live(), "the rows", timeout=10)
    relay.kill()
    holds(reboot(relay), clients.live())


def test_a_persist_directory_that_is_made_again_stays_claimed(lab, campus):
    relay = lab.relay(campus.switch, state(interval=0))
    shutil.rmtree(relay.persist_dir)
    relay.persist_dir.mkdir(mode=0o700)
    lock = relay.persist_dir / "dhcp-relay.lock"
    eventually(lambda: lock.exists() and lock.read_text(), "the claim", timeout=10)

    other = lab.node("other")
    refused = other.run(PROGRAM, "run", "--run-dir", relay.directory / "other", "--persist-dir",
                        relay.persist_dir, check=False, timeout=20)
    assert refused.returncode == 1
    assert (f"{relay.persist_dir}: another dhcp-relay already keeps its routes there (process "
            f"{relay.process.pid}, run directory {relay.run_dir})" in refused.stderr)


@pytest.mark.parametrize("fault, ending", itertools.product(
    ["one file system", "database locked", "database read-only"], ["kill", "SIGTERM"]))
def test_a_journal_that_took_writes_the_longer_holds_over_the_database(lab, fault, ending):
    campus = Campus(lab)
    clients = Clients(campus)
    relay = Relay(campus.switch, state(interval=0), env={"ZIPMARKDIR": str(lab.directory("ring"))})
    lab.relays.append(relay)
    flash = relay.directory / "flash"
    small_file_system(lab, flash)
    relay.run_dir = flash / "run"
    if fault == "one file system":
        relay.persist_dir = flash / "persist"
    relay.start()
    clients.delegate(4)
    before = clients.live()
    eventually(lambda: set(stored(relay)) == before, "the rows")

    # One free page: the journal's short lines fit, and a transaction of SQLite does not.
    filler = flash / "filler"
    run("dd", "if=/dev/zero", f"of={filler}", check=False)
    os.truncate(filler, filler.stat().st_size - 4096)
    if fault == "database locked":
        other = lab.cleanup.enter_context(database(relay))
        other.execute("BEGIN EXCLUSIVE")
    elif fault == "database read-only":
        run("mount", "--bind", relay.persist_dir, relay.persist_dir)
        lab.cleanup.callback(run, "umount", relay.persist_dir, check=False)
        run("mount", "-o", "remount,ro,bind", relay.persist_dir)
    released = clients.prefixes[min(clients.prefixes)]
    clients.release(1)
    eventually(lambda: set(bindings(relay)) == clients.live(), "the release")
    clients.delegate(1)
    behind = f"cannot write {relay.run_dir}/journal"
    assert set(bindings(relay)) == clients.live() and behind not in relay.log.read_text()
    if fault == "one file system":
        assert stored_now(relay) == before  # Neither the release nor the new binding.

    # Then the journal falls behind too; what it held before is what a restart must keep.
    for _ in range(100):
        held = clients.live()
        clients.delegate(1)
        bindings(relay)
        if behind in relay.log.read_text():
            break
    else:
        pytest.fail("the journal never fell behind")
    if ending == "SIGTERM":
        relay.process.send_signal(signal.SIGTERM)
        assert relay.process.wait(30) == 1
        relay.process = None
        assert f"{relay.run_dir}/journal: changes not stored" in relay.log.read_text()
    else:
        relay.kill()
    if fault == "database locked":
        other.execute("COMMIT")
    elif fault == "database read-only":
        run("umount", relay.persist_dir)
    filler.unlink()

    relay.start()
    kept = set(bindings(relay))
    assert held <= kept <= clients.live(), f"lost {sorted(held - kept)}"
    eventually(lambda: set(stored(relay)) == kept, "the rows")
    eventually(lambda: set(routes(campus.switch)) == kept, "the routes of the bindings")
    assert f"the journal holds over {relay.persist_dir}/DhcpPdRoutes.db" in relay.log.read_text()
