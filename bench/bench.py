"""Measures the relay against the floor, and prints the table of docs/performance.md.

CPU time is the process's own, in and out of the kernel. Where two things are compared they run in
turn, several times, and the ratio is the median of the rounds'.
"""

import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "tests/network"))
from lab import CONFIG, PROGRAM, STATUS, Campus, Lab, Relay, eventually, run  # noqa: E402
from peers import Dhclient, Kea, Mirror, kea4  # noqa: E402

TOOLS = Path(PROGRAM).parents[1] / "bench"
FLOOD = Path(__file__).parents[1] / "tests/network/flood.py"
ROUNDS = 5
SECONDS_A_ROUND = 1.5
IN_FLIGHT = 32
RELAYING = {"informationOptOn": True, "serverIpGlobal": [{"ip": Campus.SERVER}],
            "serverIp6Global": [{"ip": Campus.SERVER6}]}
DELEGATING = {**RELAYING, "intfConfig": {"Vlan10": {"route6Install": "pd"}}}


def row(work, measured, value, at_most=None, at_least=None, unit=""):
    target, verdict = "", ""
    if at_most or at_least:
        target = f"{'at most' if at_most else 'at least'} {at_most or at_least}{unit}"
        verdict = "met" if (value <= at_most if at_most else value >= at_least) else "**missed**"
    print(f"| {work} | {measured} | {value:.{0 if unit else 2}f}{unit} | {target} | {verdict} |",
          flush=True)


def compared(work, rounds, unit, **target):
    """`rounds` are pairs: what is measured, and what it is held against."""
    ours, theirs = (statistics.median(side) for side in zip(*rounds))
    row(work, f"{ours:,.{0 if ours > 999 else 1}f} against {theirs:,.{0 if theirs > 999 else 1}f} {unit}",
        statistics.median(a / b for a, b in rounds), **target)


def cpu_seconds(process):
    return int(Path(f"/proc/{process.pid}/schedstat").read_text().split()[0]) / 1e9


def megabytes(process, field="VmRSS"):
    return int(re.search(rf"{field}:\s*(\d+)", Path(f"/proc/{process.pid}/status").read_text())[1]) / 1024


def settle(process):
    """Waits until the process has finished what it had deferred."""
    while True:
        before = cpu_seconds(process)
        time.sleep(1.5)
        if cpu_seconds(process) - before < 0.005:
            return


def load(kind, exchanges, in_flight=IN_FLIGHT, clients=1000):
    run(*map(str, (TOOLS / "load", kind, exchanges, in_flight, clients)))


def renewal_microseconds(relay, clients, renewals=100_000):
    """The CPU time of a Reply that renews a binding, and so writes its route again."""
    before = cpu_seconds(relay.process)
    load("pd", renewals, clients=clients)
    settle(relay.process)
    return (cpu_seconds(relay.process) - before) / renewals * 1e6


def microseconds_each(process, kind, in_flight):
    load(kind, 1000, in_flight)
    before, end, count = cpu_seconds(process), time.monotonic() + SECONDS_A_ROUND, 0
    while time.monotonic() < end:
        load(kind, 2000, in_flight)
        count += 2000
    return (cpu_seconds(process) - before) / count * 1e6


def start_relay(campus, config):
    relay = Relay(campus.switch, {CONFIG: config})
    shutil.rmtree(relay.run_dir, ignore_errors=True)
    return relay.start()


def spawn_floor(campus, family):
    addresses = ("192.0.2.1", Campus.SERVER) if family == "4" else ("2001:db8:a::1", Campus.SERVER6)
    floor = campus.switch.spawn(TOOLS / "floor", family, "Vlan10", *addresses,
                                log=campus.switch.lab.path / "floor.log")
    eventually(lambda: campus.switch.run("ss", "-Hlun").stdout, "the floor's socket")
    return floor


def in_turn(campus, family, measure):
    """Pairs of measure(process): through the relay, and through the floor."""
    rounds = []
    for _ in range(ROUNDS):
        relay = start_relay(campus, RELAYING)
        ours = measure(relay.process)
        relay.stop()
        floor = spawn_floor(campus, family)
        rounds.append((ours, measure(floor)))
        floor.kill()
        floor.wait()
    return rounds


def against_floor(campus, setting, in_flight=IN_FLIGHT, at_most=1.0, at_most6=None):
    for family, name in (("4", "DHCPv4 with option 82"), ("6", "DHCPv6")):
        rounds = in_turn(campus, family, lambda p: microseconds_each(p, family, in_flight))
        compared(name + setting, rounds, "µs", at_most=at_most6 if family == "6" and at_most6 else at_most)


def exchanges(campus):
    against_floor(campus, "")
    against_floor(campus, ", one exchange at a time", in_flight=1, at_most=1.2)


def kea(campus):
    def leases_a_second(_):
        quiet = [{"name": "kea-dhcp6", "severity": "INFO", "output_options": [{"output": "stdout"}]},
                 *({"name": f"kea-dhcp6.{part}", "severity": "ERROR"} for part in ("leases", "packets"))]
        server = Kea(campus.server, 6, [{"subnet": "2001:db8:a::/64",
                                         "pools": [{"pool": "2001:db8:a:0:1::/80"}]}], loggers=quiet)
        report = campus.client.run("perfdhcp", "-6", "-l", "eth0", "-R", "1000000", "-r", "15000",
                                   "-p", "5", check=False).stdout
        server.stop()
        return float(re.search(r"Rate: ([\d.]+)", report)[1])

    compared("perfdhcp against Kea, DHCPv6", in_turn(campus, "6", leases_a_second), "leases/s",
             at_least=0.95)


def start_milliseconds(campus):
    relay = start_relay(campus, RELAYING)
    spent = cpu_seconds(relay.process) * 1000
    relay.stop()
    return spent


def interfaces(campus):
    def renewals():
        """The relay's Replies, and the floor's DHCPv6 exchanges, whose Reply is the same send:
        to a client's link-local address on Vlan10. Each pair of a round runs one after the other."""
        relay = start_relay(campus, DELEGATING)
        load("pd", 1000, clients=1000)
        settle(relay.process)
        costs = [renewal_microseconds(relay, 1000, 50_000) for _ in range(ROUNDS)]
        relay.stop()
        shutil.rmtree(relay.persist_dir, ignore_errors=True)
        campus.switch.run("ip", "-6", "route", "flush", "proto", "16")
        floor = spawn_floor(campus, "6")
        floors = [microseconds_each(floor, "6", IN_FLIGHT) for _ in range(ROUNDS)]
        floor.kill()
        floor.wait()
        return costs, floors

    def add(numbers):
        campus.switch.ip(*(line for n in numbers for line in (
            f"link add port{n} type veth peer name port{n + 1}",
            *(command for m in (n, n + 1) for command in (
                f"link set port{m} up", f"addr add 10.{m >> 8}.{m & 255}.1/24 dev port{m}",
                f"addr add 2001:db8:1:{m:x}::1/64 dev port{m}")))))
        campus.switch.link_local(f"port{numbers[-1]}")
        time.sleep(5)
        return statistics.median(start_milliseconds(campus) for _ in range(ROUNDS))

    # Thousands of links that look for routers and report groups would drown what is measured.
    campus.switch.sysctl("net.ipv6.conf.default.router_solicitations=0")
    alone = renewals()
    few, many = add(range(2, 410, 2)), add(range(410, 4094, 2))
    compared("start with 4,094 interfaces, against 410", [(many, few)], "ms", at_most=12)
    relay = start_relay(campus, RELAYING)
    assert len(relay.get()["intfStatus"]) == 4094
    row("memory with 4,094 interfaces", "", megabytes(relay.process), at_most=100, unit=" MB")
    relay.stop()
    # The kernel's walk of the fe80::/64 routes on each DHCPv6 send is most of both sides there.
    against_floor(campus, ", 4,094 interfaces", at_most6=1.03)
    many, floor_many = renewals()
    few, floor_few = alone
    compared("a Reply that installs a route, 4,094 interfaces against few", list(zip(many, few)),
             "µs")
    compared("the floor's DHCPv6 exchange, 4,094 interfaces against few",
             list(zip(floor_many, floor_few)), "µs")
    # Both grow by the kernel's walk of the fe80::/64 routes on the send to the client; the target
    # is on the relay's growth against the floor's.
    compared("a Reply that installs a route: its growth against the floor's",
             [(a / b, c / d) for a, b, c, d in zip(many, few, floor_many, floor_few)], "times",
             at_most=1.1)


def bindings(campus):
    def routes():
        return campus.switch.run("ip", "-6", "route", "show", "proto", "16").stdout.count("\n")

    def reboot(relay):
        relay.stop()
        campus.switch.run("ip", "-6", "route", "flush", "proto", "16")
        assert routes() == 0

    cost, restore = {}, {}  # By the number of bindings held.
    for held in (1000, 10_000, 100_000):
        relay = start_relay(campus, DELEGATING)
        load("pd", held, clients=held)
        settle(relay.process)
        for clients in {1000, held} if held != 10_000 else ():
            cost[held, clients] = statistics.median(renewal_microseconds(relay, clients)
                                                    for _ in range(ROUNDS))
        resident = megabytes(relay.process)
        times = []
        for _ in range(3):
            reboot(relay)
            relay = start_relay(campus, DELEGATING)
            settle(relay.process)
            assert routes() == held
            times.append(cpu_seconds(relay.process) * 1000)
        restore[held] = statistics.median(times)
        reboot(relay)
    for clients in (1000, 100_000):
        compared(f"a Reply with 100,000 bindings held, against 1,000; {clients:,} clients renewing",
                 [(cost[100_000, clients], cost[1000, 1000])], "µs", at_most=1.2)
    compared("restore of 100,000 routes, against 10,000", [(restore[100_000], restore[10_000])],
             "ms", at_most=12)
    row("memory with 100,000 bindings", "", resident, at_most=200, unit=" MB")


def memory(campus):
    relay = start_relay(campus, DELEGATING)
    row("memory, idle", "", megabytes(relay.process), at_most=20, unit=" MB")
    sizes = []
    for count in (50_000, 500_000):
        for kind in ("4", "pd"):
            load(kind, count)
        sizes.append(megabytes(relay.process))
    compared("memory after a million more exchanges", [(sizes[1], sizes[0])], "MB", at_most=1.05)
    relay.stop()


def control(campus):
    relay = start_relay(campus, RELAYING)
    idle = megabytes(relay.process)
    directory = os.open(relay.run_dir, os.O_PATH)
    unfinished = []
    for _ in range(64):
        unfinished.append(campus.switch.socket(socket.AF_UNIX))
        unfinished[-1].connect(f"/proc/self/fd/{directory}/control")
        unfinished[-1].sendall(b"S" + b" " * (8 << 20))
    row("memory held by 64 unfinished requests of 8 MiB", f"{idle:.0f} MB when idle",
        megabytes(relay.process) - idle, at_most=64, unit=" MB")
    for client in unfinished:
        client.close()
    os.close(directory)
    relay.stop()

    relay = start_relay(campus, DELEGATING)
    load("pd", 200_000, clients=200_000)
    settle(relay.process)
    mirror = Mirror(campus)
    # Its answer goes to a file, so that reading it takes nothing from the clients' thread.
    with open(campus.switch.lab.path / "status.json", "w") as answer:
        asker = threading.Thread(target=lambda: subprocess.run(
            [PROGRAM, "get", "--run-dir", relay.run_dir, STATUS], stdout=answer, check=True))
        waits = []
        start = time.monotonic()
        asker.start()
        while asker.is_alive():
            waits.append(mirror.exchange4())
        took = time.monotonic() - start
    mirror.close()
    row("the longest DHCPv4 exchange during a get of 200,000 bindings",
        f"{len(waits):,} exchanges in the {took:.1f} s of the get", max(waits), at_most=0.25)


def remote_device(campus):
    """A device that publishes 200,000 bindings, and then subscribes to ours."""
    lab, port, ours, theirs = campus.switch.lab, 50999, "203.0.113.1", "203.0.113.2"
    device = lab.node("remote")
    lab.link(campus.switch, "Ethernet5", device, "Ethernet5")
    for node, address in ((campus.switch, ours), (device, theirs)):
        node.address("Ethernet5", f"{address}/24")
    relay = start_relay(campus, {**DELEGATING, "pdRoutesPersistenceEnabled": False,
                                 "remoteDeviceConfig": {theirs: {"port": port}}})
    listener = device.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("", port))
    listener.listen()
    now, count = time.time(), 200_000
    attrs = f'"clientAddr":"fe80::7","validLifeTime":36000,"allotmentTime":{now}'
    snapshot = b"snapshot\n" + "".join(
        f'{{"intfStatus":{{"Vlan10":{{"prefixBinding":{{"2a00:{index >> 16:x}:{index & 0xffff:x}::/48":'
        f'{{"duid":"0003000102{index:08x}","addrAttrs":{{{attrs}}}}}}}}}}}}}\n'
        for index in range(count)).encode() + b"done\n"
    mirror = Mirror(campus)

    def worst_exchange_while(work):
        done, waits = threading.Event(), []
        worker = threading.Thread(target=lambda: (work(), done.set()))
        start = time.monotonic()
        worker.start()
        while not done.is_set():
            waits.append(mirror.exchange4())
        worker.join()
        return max(waits), len(waits), time.monotonic() - start

    def routes():
        return campus.switch.run("ip", "-6", "route", "show", "proto", "16").stdout.count("\n")

    def queued(node, side, column):
        lines = node.run("ss", "-tnH", "state", "established", f"( {side} = :{port} )").stdout
        return sum(int(line.split()[column]) for line in lines.splitlines())

    def publish():
        connection = listener.accept()[0]
        connection.settimeout(None)
        connection.recv(100)
        connection.sendall(snapshot)
        # Asked of the kernel, so that no `get` of the status takes a turn meanwhile.
        eventually(lambda: queued(device, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
                   "the device's bindings to be read", timeout=600)
        return connection

    idle = megabytes(relay.process)
    connection = None

    def first():
        nonlocal connection
        connection = publish()
    worst, exchanges, took = worst_exchange_while(first)
    settle(relay.process)
    held = megabytes(relay.process)
    row(f"the longest DHCPv4 exchange while a device publishes {count:,} bindings",
        f"{exchanges:,} exchanges in {took:.1f} s", worst * 1000, at_most=10, unit=" ms")
    row("memory after it", f"{idle:.0f} MB before", held, unit=" MB")
    row("routes of its bindings", "", routes(), at_most=65536, unit=" routes")
    status = relay.get()["remoteDeviceStatus"][theirs]
    assert status["numUpdates"] == count, status
    row("its bindings refused", "", status["bindingsRefused"], unit=" refusals")
    start = time.monotonic()
    relay.get()
    row("a `get` then", "", (time.monotonic() - start) * 1000, unit=" ms")

    connection.close()

    def again():
        nonlocal connection
        connection = publish()
    worst, exchanges, took = worst_exchange_while(again)
    settle(relay.process)
    row("the longest DHCPv4 exchange while it subscribes again and publishes them again",
        f"{exchanges:,} exchanges in {took:.1f} s", worst * 1000, at_most=10, unit=" ms")
    row("memory after it", "", megabytes(relay.process), unit=" MB")

    def subscribe():
        with device.socket(socket.AF_INET, socket.SOCK_STREAM) as ours_to_it:
            ours_to_it.settimeout(60)
            ours_to_it.bind((theirs, 0))
            ours_to_it.connect((ours, port))
            ours_to_it.sendall(b"quon-sync/1 /Vaultra/ip/helper/dhcprelay/quonSyncStatus\n")
            received = bytearray()
            while not received.endswith(b"done\n"):
                received += ours_to_it.recv(1 << 20)
    worst, exchanges, took = worst_exchange_while(subscribe)
    row("the longest DHCPv4 exchange while our snapshot goes to it",
        f"{exchanges:,} exchanges in {took:.1f} s", worst * 1000, at_most=10, unit=" ms")
    mirror.close()
    connection.close()
    relay.stop()


def mac_flood(campus):
    """30 s of requests from new MACs on a port of a snooped VLAN; then the control socket and a
    client on another port of the VLAN, timed from the flood's end."""
    lab = campus.switch.lab
    neighbour = lab.node("neighbour")
    lab.link(neighbour, "eth0", campus.switch, "Ethernet2")
    campus.switch.ip("link set Ethernet2 master Vlan10")
    kea4(campus.server)
    snooping = {"snoopingEnabled": True, "vlan": [10]}
    relay = Relay(campus.switch, {
        CONFIG: {"intfConfig": {"Vlan10": {"serverIp": [{"ip": Campus.SERVER}],
                                           "serverIp6": [{"ip": Campus.SERVER6}]}}},
        "bridging/dhcpsnooping/config": {**snooping, "informationOptionEnabled": True},
        "bridging/dhcpsnooping/dhcp6Config": {**snooping, "remoteIdOptionEnabled": True}}).start()
    for family in (4, 6):
        relay.wait_until_snooping(family)
    flood = neighbour.run(sys.executable, FLOOD, "eth0", 30)
    ended = time.monotonic()
    relay.cli("get", STATUS, timeout=60)
    answered = time.monotonic() - ended
    Dhclient(campus.client).lease(timeout=120)
    leased = time.monotonic() - ended
    learnt = sum(" dev Ethernet2 " in line and "permanent" not in line for line in
                 campus.switch.run("bridge", "fdb", "show", "br", "Vlan10").stdout.splitlines())
    sent = int(flood.stdout)
    row(f"`get` after 30 s of a MAC flood ({sent / 30:,.0f} requests/s)", "", answered * 1000,
        at_most=5000, unit=" ms")
    row("a lease on another port after it", "", leased * 1000, at_most=10_000, unit=" ms")
    row("hosts that the VLAN's bridge learnt from the flood", "", learnt, at_most=65536,
        unit=" hosts")
    row("memory after it", "", megabytes(relay.process), at_most=100, unit=" MB")
    relay.stop()


if __name__ == "__main__":
    parts = {part.__name__: part
             for part in (exchanges, kea, interfaces, bindings, memory, control, mac_flood,
                          remote_device)}
    print("| work | measured | ratio or size | target | |\n|---|---|---|---|---|")
    for name in sys.argv[1:] or parts:
        with tempfile.TemporaryDirectory() as directory, Lab(directory) as lab:
            parts[name](Campus(lab))
