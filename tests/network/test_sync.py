"""Bindings exchanged with remote devices: between two programs, and with a scripted peer."""

import contextlib
import ipaddress
import json
import os
import socket
import struct
import tempfile
import time
from pathlib import Path

import pytest
from lab import CONFIG, PROGRAM, Campus, eventually
from moved_clock import FakeTime
from peers import Dhclient, Mirror, kea6
from test_persistence import bindings, dhcp6_option, reboot, routes, stored

PORT = 50999
REQUEST = b"quon-sync/1 /Vaultra/ip/helper/dhcprelay/quonSyncStatus\n"
IPV4 = ("203.0.113.1", "203.0.113.2")
IPV6 = ("2001:db8:5::1", "2001:db8:5::2")


def state(device):
    vlan = {"serverIp6": [{"ip": Campus.SERVER6}], "route6Install": "pd"}
    return {CONFIG: {"intfConfig": {"Vlan10": vlan}, "pdRoutesPersistenceEnabled": False,
                     "remoteDeviceConfig": {device: {"port": PORT}}}}


@pytest.fixture
def campus(lab):
    """The usual network, and a second switch, `remote`, with a Vlan10 of its own."""
    made = Campus(lab)
    made.remote = lab.node("remote")
    lab.link(made.remote, "Ethernet1", made.remote, "client")
    made.remote.bridge("Vlan10", ["Ethernet1"], ["2001:db8:a::2/64"])
    lab.link(made.switch, "Ethernet5", made.remote, "Ethernet5")
    for index, node in enumerate((made.switch, made.remote)):
        node.address("Ethernet5", f"{IPV4[index]}/24", f"{IPV6[index]}/64")
        node.link_local("Ethernet5")
    return made


def wait_for_prefixes(relay, *prefixes):
    eventually(lambda: list(bindings(relay)) == routes(relay.node) == list(prefixes),
               f"the prefixes {prefixes}")


def wait_for_status(relay, status):
    def reached():
        (device,) = relay.get()["remoteDeviceStatus"].values()
        return device["connStatus"] == status and device
    return eventually(reached, f"the status '{status}'")


def dial(node, address=IPV4[0], source=None):
    connection = node.socket(socket.AF_INET, socket.SOCK_STREAM)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if source:
        connection.bind((source, 0))
    connection.connect((address, PORT))
    return connection


def send(connection, data):
    """As much of it as the other end takes before it closes."""
    with contextlib.suppress(ConnectionError):
        connection.sendall(data)


def read_to_end(connection):
    received = bytearray()
    with contextlib.suppress(ConnectionResetError):
        while chunk := connection.recv(65536):
            received += chunk
    return received


def listen(node):
    listener = node.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("", PORT))
    listener.listen()
    return listener


def accept(listener):
    connection = listener.accept()[0]
    connection.settimeout(30)
    assert connection.recv(100) == REQUEST
    return connection


def frame(prefix, duid="0003000102", **attrs):
    attrs = {"clientAddr": "fe80::7", "validLifeTime": 600, "allotmentTime": time.time(), **attrs}
    binding = {prefix: {"duid": duid, "addrAttrs": attrs}}
    return json.dumps({"intfStatus": {"Vlan10": {"prefixBinding": binding}}}).encode() + b"\n"


def removal(prefix):
    binding = {prefix: None}
    return json.dumps({"intfStatus": {"Vlan10": {"prefixBinding": binding}}}).encode() + b"\n"


def moved_clock(seconds, directory=None):
    """The clock of a program whose UTC, and only that, runs `seconds` off the host's, which a test
    may step, and the options that run the program on it.

    The preloaded library and the sanitizers do not start together, so this is the release build,
    or the 32-bit one, with a library of its own word size (moved_clock.py).
    """
    program = PROGRAM
    if "/sanitize/" in program:
        program = str(Path(program).parents[2] / "release" / "bin" / "dhcp-relay")
    assert os.access(program, os.X_OK), f"{program}: build it (scripts/build release)"
    clock = FakeTime(directory or tempfile.mkdtemp(prefix="moved-clock-"), program)
    clock.set(f"{seconds:+d}")
    return clock, {"program": program, "env": clock.env}


def clock_moved(seconds):
    return moved_clock(seconds)[1]


@pytest.mark.parametrize("addresses", [IPV4, IPV6], ids=["IPv4", "IPv6"])
def test_two_programs_share_a_binding_and_its_release(lab, campus, addresses):
    kea6(campus.server)
    near = lab.relay(campus.switch, state(addresses[1]))
    far = lab.relay(campus.remote, state(addresses[0]))
    wait_for_status(near, "successful")
    before = wait_for_status(far, "successful")

    client = Dhclient(campus.client, "-6", "-P")
    prefix = client.lease()
    wait_for_prefixes(far, prefix)
    assert bindings(near)[prefix]["source"] == "local"
    # The copy is allotted when it arrived, on the far program's clock.
    copy, ours = bindings(far)[prefix], bindings(near)[prefix]
    assert 0 <= copy["addrAttrs"].pop("allotmentTime") - ours["addrAttrs"].pop("allotmentTime") < 1
    assert copy == {**ours, "source": "remote"}
    after = wait_for_status(far, "successful")
    assert after["numUpdates"] > before["numUpdates"] and after["lastTime"] > before["lastTime"]

    client.release()
    wait_for_prefixes(near)
    wait_for_prefixes(far)


def test_a_release_outlasts_an_older_copy_that_arrives_late(lab, campus):
    """The far program's copy of a binding, held back on the wire until after the release here."""
    kea6(campus.server)
    near = lab.relay(campus.switch, state(IPV4[1]))
    far = lab.relay(campus.remote, state(IPV4[0]))
    wait_for_status(near, "successful")
    wait_for_status(far, "successful")
    held = "inet hold"
    campus.switch.run("nft", "add table", held, ";", "add chain", held,
                      "in { type filter hook input priority 0; }", ";",
                      "add rule", held, "in tcp sport", str(PORT), "drop")

    client = Dhclient(campus.client, "-6", "-P")
    prefix = client.lease()
    wait_for_prefixes(far, prefix)
    client.release()
    wait_for_prefixes(near)
    wait_for_prefixes(far)

    campus.switch.run("nft", "delete table", held)
    # Once the far program's stream has left it, and been read here, its copy has been judged.
    eventually(lambda: queued(campus.remote, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
               "the stream from the far program to be read")
    assert bindings(near) == {} and routes(campus.switch) == []


def queued(node, side, column):
    """The bytes that wait in the node's connections of the sync port: received, or to send."""
    lines = node.run("ss", "-tnH", "state", "established", f"( {side} = :{PORT} )").stdout
    return sum(int(line.split()[column]) for line in lines.splitlines())


def test_two_programs_converge_after_a_cut_link_a_restart_and_reboots(lab, campus):
    kea6(campus.server)
    near = lab.relay(campus.switch, state(IPV4[1]))
    far = lab.relay(campus.remote, state(IPV4[0]))
    wait_for_status(far, "successful")

    campus.switch.ip("link set Ethernet5 down")
    client = Dhclient(campus.client, "-6", "-P")
    prefix = client.lease()
    assert wait_for_status(far, "connection error")["connReason"]
    campus.switch.ip("link set Ethernet5 up")
    wait_for_prefixes(far, prefix)
    assert wait_for_status(far, "successful")["connReason"]
    client.stop()

    for ending, other, wiped in ((far, near, False), (far, near, True), (near, far, True)):
        ending.kill()
        wait_for_status(other, "connection error")
        wait_for_prefixes(other, prefix)
        wait_for_prefixes(reboot(ending) if wiped else ending.start(), prefix)
        wait_for_status(other, "successful")


def test_the_listener_follows_the_port_the_devices_and_mlag(lab, campus):
    squatter = listen(campus.switch)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    local = relay.get()["localSyncStatus"]
    assert not local["listening"] and "Address already in use" in local["noListenReason"]
    squatter.close()
    eventually(lambda: relay.get()["localSyncStatus"] == {
        "listening": True, "localAddr": "::", "localPort": PORT, "noListenReason": "", "syncOut": 0})

    def subscribed():
        connection = dial(campus.remote)
        connection.sendall(REQUEST)
        assert connection.recv(9) == b"snapshot\n"
        return connection

    def summary():
        status = relay.get()
        return (status["remoteSyncInactiveReason"], (status["localSyncStatus"] or {}).get("localPort"),
                {address: one["port"] for address, one in status["remoteDeviceStatus"].items()})

    connection = subscribed()
    relay.set({"mlag/status": {"mlagState": "active"}})
    assert summary() == ("mlag", None, {})
    read_to_end(connection)
    relay.set({"mlag/status": {"mlagState": "inactive"}})

    connection = subscribed()
    relay.configure({"remoteDeviceConfig": {IPV4[1]: None, IPV6[1]: {"port": 7}}})
    assert summary() == ("none", PORT, {IPV6[1]: 7})
    read_to_end(connection)

    relay.configure({"remoteDeviceConfig": None})
    assert summary() == ("none", None, {})
    with pytest.raises(ConnectionRefusedError):
        dial(campus.remote)


def test_the_listener_serves_one_path_to_configured_devices_only(lab, campus):
    relay = lab.relay(campus.switch, state(IPV4[1]))
    campus.remote.address("Ethernet5", "203.0.113.66/24")
    for source, data, answer in [
        ("203.0.113.66", REQUEST, b""),
        (IPV4[1], b"quon-sync/1 /Vaultra/ip/helper/dhcprelay/config\n", b"no root object\n"),
        (IPV4[1], b"GET / HTTP/1.0\n", b""),
        (IPV4[1], b"x" * 1_000_000, b""),
        (IPV4[1], REQUEST + frame("2001:db8:666::/48"), b""),
    ]:
        connection = dial(campus.remote, source=source)
        send(connection, data)
        assert read_to_end(connection) == answer, data[:60]
    assert bindings(relay) == {}


def test_a_bad_frame_ends_that_connection_only(lab, campus):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    for bad in [b"{\n", b"[" * 5000 + b"\n", b'{"intfConfig": {}}\n', frame("10.0.0.0/8"),
                frame("2001:db8:666::/48", duid="xyz"), b" " * 1_000_000]:
        with accept(listener) as connection:
            send(connection, b"snapshot\ndone\n" + bad + frame("2001:db8:666::/48"))
            read_to_end(connection)
        wait_for_status(relay, "sync error")

    with accept(listener) as connection:
        connection.sendall(b"no root object\n")
        wait_for_status(relay, "no root object")
    with accept(listener) as connection:
        connection.sendall(b"snapshot\n" + frame("2001:db8:7::/48"))
        wait_for_status(relay, "in progress")
        wait_for_prefixes(relay, "2001:db8:7::/48")


def test_a_subscriber_that_stops_reading_is_dropped(lab, campus):
    kea6(campus.server)
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    stalled = dial(campus.remote)
    stalled.sendall(REQUEST)
    assert stalled.recv(9) == b"snapshot\n"

    # What is merged is published again: long DUIDs fill the subscriber's backlog quickly.
    with accept(listener) as source:
        source.sendall(b"snapshot\n")
        for count in range(1000):
            source.sendall(frame("2001:db8:7::/48", duid=f"{count:04}" * 30_000))
            if count == 100:
                Dhclient(campus.client, "-6", "-P").lease()
            if "ended" in relay.log.read_text():
                break
        eventually(lambda: "sync connection from ::ffff:203.0.113.2 ended" in relay.log.read_text())
    assert len(read_to_end(stalled)) < 10_000_000


def test_a_remote_binding_is_routed_only_as_a_local_one_could_be(lab, campus):
    """A device names prefixes and next hops; the kernel shows which got a route, and how."""
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    sent = [
        ("2a00:1::/32", "2001:db8:f::2"),  # A next hop on the servers' LAN,
        ("2a00:4::/32", IPV6[1]),  # the device itself,
        ("2a00:5::/32", "::"),  # and none at all.
        ("ff00::/8", "fe80::9"),  # Reserved ranges.
        ("fe80::/10", "fe80::9"),
        ("::ffff:0.0.0.0/96", "fe80::9"),
        ("::1/128", "fe80::9"),
        ("8000::/1", "fe80::9"),  # Covers multicast.
        ("2a00:2::/48", "2001:db8:a::99"),  # On the interface's subnet,
        ("2a00:3::/48", "fe80::7"),  # and link-local: routed.
        ("2a00:6::/48", "2001:db8:a::1"),  # The switch's own address is no next hop.
    ]
    with accept(listener) as connection:
        ahead = frame("2a00:7::/48", allotmentTime=1e15) + frame("2a00:8::/48", allotmentTime=1e300)
        connection.sendall(b"snapshot\ndone\n" + ahead + b"".join(
            frame(prefix, clientAddr=hop) for prefix, hop in sent))
        eventually(lambda: {prefix for prefix, _ in sent} <= set(bindings(relay)), "the bindings")
        assert {(route["dst"], route["gateway"], route["dev"])
                for route in campus.switch.ip_json("-6 route show proto 16")} == {
            ("2a00:2::/48", "2001:db8:a::99", "Vlan10"), ("2a00:3::/48", "fe80::7", "Vlan10")}
        # Allotted centuries ahead: refused.
        assert len(bindings(relay)) == len(sent)
        (device,) = relay.get()["remoteDeviceStatus"].values()
        assert device["bindingsRefused"] == 2

        # Once the interface has the next hop's subnet no more, the route goes.
        campus.switch.ip("addr del 2001:db8:a::1/64 dev Vlan10")
        eventually(lambda: routes(campus.switch) == ["2a00:3::/48"], "the route to go")


def test_a_device_that_stops_in_the_middle_of_a_frame_is_given_up(lab, campus):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    with accept(listener) as connection:
        connection.sendall(b"snapshot\n" + frame("2001:db8:7::/48")[:40])
        wait_for_status(relay, "in progress")
        status = wait_for_status(relay, "connection error")
        assert "middle of a frame" in status["connReason"]


def read_until(connection, text, timeout=30):
    """What the connection brings until `text` has come."""
    received = bytearray()
    deadline = time.monotonic() + timeout
    while text not in received:
        assert time.monotonic() < deadline, f"waited {timeout} s for {text}"
        connection.settimeout(max(deadline - time.monotonic(), 0.01))
        received += connection.recv(65536)
    return bytes(received)


@pytest.mark.clock
@pytest.mark.parametrize("skew", [120, -120], ids=["receiver ahead", "receiver behind"])
def test_a_copy_lasts_what_it_has_left_on_its_senders_clock(lab, campus, skew):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]), **clock_moved(skew))
    with accept(listener) as connection:
        sent = time.monotonic()
        connection.sendall(b"snapshot\ndone\n" + frame("2a00:3::/48", validLifeTime=8))
        wait_for_prefixes(relay, "2a00:3::/48")
        gone = eventually(lambda: routes(campus.switch) == [] and time.monotonic(), "the expiry")
        assert 6 < gone - sent < 12


@pytest.mark.clock
def test_a_release_goes_out_even_if_the_copy_that_it_ends_looks_later(lab, campus):
    """The device's clock is ahead of the program's: its copy of our client's binding wins."""
    kea6(campus.server)
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]), **clock_moved(-30))
    client = Dhclient(campus.client, "-6", "-P")
    with accept(listener) as source:
        source.sendall(b"snapshot\ndone\n")
        prefix = client.lease()
        wait_for_prefixes(relay, prefix)
        ours = bindings(relay)[prefix]
        attrs = {**ours["addrAttrs"], "allotmentTime": ours["addrAttrs"]["allotmentTime"] + 30}
        source.sendall(frame(prefix, duid=ours["duid"], **attrs))
        eventually(lambda: bindings(relay)[prefix]["source"] == "remote", "the copy to win")

        subscriber = dial(campus.remote)
        subscriber.sendall(REQUEST)
        read_until(subscriber, b"done\n")
        client.release()
        wait_for_prefixes(relay)
        assert b'"immediateSync":true' in read_until(subscriber, b'"immediateSync":true')


@pytest.mark.clock
@pytest.mark.parametrize("skew", [120, -120], ids=["ours ahead", "ours behind"])
def test_a_failover_copy_lasts_what_it_has_left_on_the_peers_clock(lab, campus, skew):
    relay = lab.relay(campus.switch, state(IPV4[1]), **clock_moved(skew))
    peer = "ip/helper/dhcprelay/mlagStatus"
    sent = time.monotonic()
    attrs = {"clientAddr": "fe80::7", "validLifeTime": 20, "allotmentTime": time.time()}
    relay.set({peer: {"intfStatus": {"Vlan10": {"prefixBinding": {
        "2a00:3::/48": {"duid": "0003000102", "addrAttrs": attrs}}}}}})
    eventually(lambda: routes(campus.switch) == ["2a00:3::/48"], "the peer's route")
    relay.set({peer: {"failover": True, "intfStatus": None}})
    wait_for_prefixes(relay, "2a00:3::/48")
    gone = eventually(lambda: routes(campus.switch) == [] and time.monotonic(), "the expiry")
    assert 18 < gone - sent < 24


class Claims:
    """Clients that ask for prefixes of their own choosing, through either program, and a server
    that grants each Request as it stands: the near program's clients on the campus's client, the
    far program's on `neighbour`, on its Vlan10."""

    def __init__(self, lab, campus):
        self.mirror = Mirror(campus)
        neighbour = lab.node("neighbour")
        lab.link(neighbour, "eth0", campus.remote, "Ethernet2")
        campus.remote.ip("link set Ethernet2 master Vlan10",
                         f"route add 2001:db8:f::/64 via {IPV6[0]}")
        # The far program relays from its Vlan10's address, in the near one's subnet.
        campus.switch.ip(f"route add 2001:db8:a::2/128 via {IPV6[1]}")
        neighbour.link_local("eth0")
        self.far = neighbour.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.far.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"eth0")
        self.far.bind(("", 546))
        with neighbour.entered():
            self.far_scope = socket.if_nametoindex("eth0")

    def claim(self, far, number, prefix, valid=600, kind=3):
        """Client `number` asks for `prefix` through the far program, or else the near one."""
        duid = struct.pack("!HH", 3, 1) + number.to_bytes(6, "big")  # DUID-LL
        network = ipaddress.IPv6Network(prefix)
        ia_prefix = dhcp6_option(26, struct.pack("!IIB16s", valid, valid, network.prefixlen,
                                                 network.network_address.packed))
        message = (struct.pack("!I", kind << 24 | number) + dhcp6_option(1, duid)
                   + dhcp6_option(25, struct.pack("!3I", number, 0, 0) + ia_prefix))
        sender, scope = (self.far, self.far_scope) if far else (self.mirror.v6, self.mirror.scope)
        sender.sendto(message, ("ff02::1:2", 547, 0, scope))
        return duid.hex()

    def release(self, far, number, prefix):
        """A Release, which the server's echo answers with a lifetime of 0."""
        return self.claim(far, number, prefix, valid=0, kind=8)

    def close(self):
        self.mirror.close()


@pytest.fixture
def claims(lab, campus):
    made = Claims(lab, campus)
    yield made
    made.close()


def two_programs(lab, campus, far_clock=0):
    """The near program on the host's clock, and the far one `far_clock` seconds off it."""
    near = lab.relay(campus.switch, state(IPV4[1]))
    moved = clock_moved(far_clock) if far_clock else {}
    far = lab.relay(campus.remote, state(IPV4[0]), **moved)
    wait_for_status(near, "successful")
    wait_for_status(far, "successful")
    return near, far


def held(relay):
    """Each prefix with its client and whose binding it is."""
    return {prefix: (binding["duid"], binding["source"])
            for prefix, binding in bindings(relay).items()}


def wait_until_both_hold(near, far, expected):
    """`expected`: each prefix, its client, and whose binding it is at the near program."""
    other = {"local": "remote", "remote": "local"}
    eventually(lambda: held(near) == expected and held(far) == {
        prefix: (duid, other[source]) for prefix, (duid, source) in expected.items()}
        and routes(near.node) == routes(far.node) == sorted(expected),
        f"both programs to hold {expected}")


MOVED = "2001:db8:300::/56"


@pytest.mark.clock
@pytest.mark.parametrize("far_clock", [3, -3], ids=["to the clock ahead", "to the clock behind"])
def test_a_prefix_that_moves_to_the_other_devices_client_is_held_at_both(lab, campus, claims,
                                                                          far_clock):
    near, far = two_programs(lab, campus, far_clock)
    first = claims.claim(False, 3, MOVED)
    wait_until_both_hold(near, far, {MOVED: (first, "local")})
    watcher = dial(campus.switch, IPV4[1])  # What the far program publishes, as the near one sees.
    watcher.sendall(REQUEST)
    read_until(watcher, b"done\n")

    second = claims.claim(True, 4, MOVED)
    allotted = time.time()
    wait_until_both_hold(near, far, {MOVED: (second, "remote")})
    # The copy is dated on the near program's clock, which is the host's, as the far clock read it.
    assert abs(bindings(near)[MOVED]["addrAttrs"]["allotmentTime"] - allotted) < 1.5
    # The first client did not release the prefix: the second one's binding took its place.
    assert b'"immediateSync":true' not in read_until(watcher, second.encode())


@pytest.mark.clock
def test_a_fresh_copy_from_a_clock_behind_lasts_its_lifetime(lab, campus, claims):
    """The far program passes the near one's binding back on the near clock; its own are 30 s
    behind that."""
    near, far = two_programs(lab, campus, -30)
    first = claims.claim(False, 3, "2001:db8:300::/56")
    wait_until_both_hold(near, far, {"2001:db8:300::/56": (first, "local")})

    second = claims.claim(True, 4, "2001:db8:400::/56", valid=30)
    allotted = time.time()
    wait_until_both_hold(near, far, {"2001:db8:300::/56": (first, "local"),
                                     "2001:db8:400::/56": (second, "remote")})
    assert abs(bindings(near)["2001:db8:400::/56"]["addrAttrs"]["allotmentTime"] - allotted) < 1.5


def test_our_bindings_stay_ours_when_the_other_program_restarts(lab, campus, claims):
    """The far program publishes its copies again on its own clock when it starts."""
    near, far = two_programs(lab, campus)
    ours = {prefix: (claims.claim(False, number, prefix), "local")
            for number, prefix in ((3, "2001:db8:300::/56"), (5, "2001:db8:500::/56"))}
    wait_until_both_hold(near, far, ours)
    before = bindings(near)

    far.stop()
    restarted = time.time()
    far.start()
    eventually(lambda: wait_for_status(near, "successful")["lastTime"] > restarted,
               "the far program's snapshot")
    eventually(lambda: queued(campus.remote, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
               "the stream from the far program to be read")
    wait_until_both_hold(near, far, ours)
    assert bindings(near) == before


def cut(campus):
    """Takes the sync link down until the block ends, and waits for both programs to notice."""
    @contextlib.contextmanager
    def cutting(near, far):
        campus.switch.ip("link set Ethernet5 down")
        wait_for_status(near, "connection error")
        wait_for_status(far, "connection error")
        yield
        campus.switch.ip("link set Ethernet5 up")
        wait_for_status(near, "successful")
        wait_for_status(far, "successful")
        eventually(lambda: queued(campus.switch, "sport", 1) == queued(campus.remote, "dport", 0)
                   == queued(campus.remote, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
                   "the streams to be read")
    return cutting


def persistent(device):
    made = state(device)
    # The interval reaches the relay only together with a global setting.
    made[CONFIG].update(pdRoutesPersistenceEnabled=True, interval=0, vssControlDisable=True)
    return made


def test_a_reboot_keeps_each_binding_its_devices_and_each_release(lab, campus, claims):
    near = lab.relay(campus.switch, persistent(IPV4[1]))
    far = lab.relay(campus.remote, persistent(IPV4[0]))
    wait_for_status(near, "successful")
    wait_for_status(far, "successful")
    expected = {"2001:db8:300::/56": (claims.claim(False, 3, "2001:db8:300::/56"), "local"),
                "2001:db8:400::/56": (claims.claim(True, 4, "2001:db8:400::/56"), "remote")}
    released = "2001:db8:500::/56"
    wait_until_both_hold(near, far, {**expected, released: (claims.claim(False, 5, released),
                                                            "local")})
    eventually(lambda: len(stored(far)) == 3, "the far program's rows")

    far.kill()
    wait_for_status(near, "connection error")
    claims.release(False, 5, released)
    wait_for_prefixes(near, *sorted(expected))
    reboot(far)
    wait_for_status(near, "successful")
    wait_for_status(far, "successful")
    eventually(lambda: queued(campus.remote, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
               "the stream from the far program to be read")
    # The far program still has its copy of the released binding; here it stays released.
    assert held(near) == expected and routes(campus.switch) == sorted(expected)
    assert held(far)["2001:db8:300::/56"] == (expected["2001:db8:300::/56"][0], "remote")
    assert held(far)["2001:db8:400::/56"] == (expected["2001:db8:400::/56"][0], "local")


def test_a_release_outlasts_an_mlag_flap_and_a_cut_link(lab, campus, claims):
    near, far = two_programs(lab, campus)
    prefix = "2001:db8:300::/56"
    wait_until_both_hold(near, far, {prefix: (claims.claim(False, 3, prefix), "local")})
    with cut(campus)(near, far):
        claims.release(False, 3, prefix)
        wait_for_prefixes(near)
        near.set({"mlag/status": {"mlagState": "active"}})
        near.set({"mlag/status": {"mlagState": "inactive"}})
    # The far program, away for the release, sends its copy again.
    assert held(near) == {} and routes(campus.switch) == []


def test_after_a_cut_link_the_later_binding_wins_at_both(lab, campus, claims):
    """Client X bound the prefix through the far program; while the link was cut, the server gave
    it to Y here."""
    near, far = two_programs(lab, campus)
    prefix = "2001:db8:300::/56"
    wait_until_both_hold(near, far, {prefix: (claims.claim(True, 4, prefix), "remote")})
    with cut(campus)(near, far):
        later = claims.claim(False, 3, prefix)
        eventually(lambda: held(near) == {prefix: (later, "local")}, "the binding here")
    wait_until_both_hold(near, far, {prefix: (later, "local")})


@pytest.mark.clock
def test_a_device_ahead_and_away_keeps_no_binding_of_ours_unpublished(lab, campus, claims):
    near, far = two_programs(lab, campus, 250)
    first, prefix = "2001:db8:500::/56", "2001:db8:300::/56"
    ours = claims.claim(False, 5, first)  # Which tells the far program how the near clock reads.
    wait_until_both_hold(near, far, {first: (ours, "local"),
                                     prefix: (claims.claim(True, 4, prefix), "remote")})
    with cut(campus)(near, far):
        later = claims.claim(False, 3, prefix)
        eventually(lambda: held(near)[prefix] == (later, "local"), "the binding here")
    wait_until_both_hold(near, far, {first: (ours, "local"), prefix: (later, "local")})


def test_a_failover_copy_is_ours(lab, campus):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    prefix = "2a00:3::/48"
    with accept(listener) as connection:
        connection.sendall(b"snapshot\ndone\n" + frame(prefix, allotmentTime=time.time() - 10))
        eventually(lambda: bindings(relay).get(prefix, {}).get("source") == "remote", "the copy")
        peer = "ip/helper/dhcprelay/mlagStatus"
        attrs = {"clientAddr": "fe80::7", "validLifeTime": 600, "allotmentTime": time.time()}
        relay.set({peer: {"intfStatus": {"Vlan10": {"prefixBinding": {
            prefix: {"duid": "0003000102", "addrAttrs": attrs}}}}}})
        relay.set({peer: {"failover": True}})
        eventually(lambda: abs(bindings(relay)[prefix]["addrAttrs"]["allotmentTime"]
                               - attrs["allotmentTime"]) < 1, "the failover copy")
        assert bindings(relay)[prefix]["source"] == "local"
        subscriber = dial(campus.remote)
        subscriber.sendall(REQUEST)
        assert b'"remote"' not in read_until(subscriber, b"done\n")


@pytest.mark.parametrize("after", ["another client's binding and release",
                                   "another client's binding in its place, and its release"])
def test_every_release_of_a_prefix_is_kept_with_its_client(lab, campus, claims, after):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    prefix = "2001:db8:300::/56"
    with accept(listener) as connection:
        connection.sendall(b"snapshot\ndone\n")
        first = claims.claim(False, 3, prefix)
        eventually(lambda: held(relay) == {prefix: (first, "local")}, "the first binding")
        copy = bindings(relay)[prefix]
        if after == "another client's binding and release":
            claims.release(False, 3, prefix)
            wait_for_prefixes(relay)
        second = claims.claim(False, 4, prefix)
        eventually(lambda: held(relay) == {prefix: (second, "local")}, "the second binding")
        claims.release(False, 4, prefix)
        wait_for_prefixes(relay)

        # A device that heard none of it passes on its copy of the first binding.
        connection.sendall(json.dumps({"intfStatus": {"Vlan10": {"prefixBinding": {
            prefix: {**copy, "source": "remote"}}}}}).encode() + b"\n")
        connection.sendall(frame("2a00:9::/48"))  # Then something after it.
        wait_for_prefixes(relay, "2a00:9::/48")


def test_a_devices_bound_counts_what_it_has_here_over_its_connections(lab, campus):
    """40,000 bindings, a reconnect, and 40,000 others."""
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    now = time.time()

    def sent(first):
        frames = []
        for start in range(first, first + 40_000, 1_000):
            batch = {f"2a00:{number >> 16:x}:{number & 0xffff:x}::/48": {
                "duid": "0003000102", "addrAttrs": {
                    "clientAddr": "fe80::7", "validLifeTime": 600, "allotmentTime": now}}
                for number in range(start, start + 1_000)}
            frames.append(json.dumps({"intfStatus": {"Vlan10": {"prefixBinding": batch}}}))
        return b"snapshot\ndone\n" + "\n".join(frames).encode() + b"\n"

    def routed():
        return campus.switch.run("ip", "-6", "route", "show", "proto", "16").stdout.count("\n")

    with accept(listener) as connection:
        connection.sendall(sent(0))
        eventually(lambda: routed() == 40_000, "the first 40,000 routes", timeout=60)
    with accept(listener) as connection:
        connection.sendall(sent(40_000) + frame("2a00:ffff::/48"))
        status = eventually(lambda: (status := relay.get())["remoteDeviceStatus"][IPV4[1]][
            "bindingsRefused"] == 80_001 - 65_536 and status, "the refusals", timeout=60)
        assert len(status["intfStatus"]["Vlan10"]["prefixBinding"]) == routed() == 65_536


def test_a_newer_copy_of_our_client_is_a_renewal_elsewhere(lab, campus, claims):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    prefix = "2001:db8:300::/56"
    with accept(listener) as connection:
        connection.sendall(b"snapshot\ndone\n")
        client = claims.claim(False, 3, prefix, valid=20)
        eventually(lambda: held(relay) == {prefix: (client, "local")}, "our binding")
        ours = bindings(relay)[prefix]
        renewed = {**ours["addrAttrs"], "allotmentTime": ours["addrAttrs"]["allotmentTime"] + 8}
        connection.sendall(json.dumps({"intfStatus": {"Vlan10": {"prefixBinding": {prefix: {
            "duid": client, "source": "remote", "addrAttrs": renewed}}}}}).encode() + b"\n")
        eventually(lambda: bindings(relay).get(prefix, {}).get("source") == "remote",
                   "the renewal to win")
        # Dated here no later than it came.
        attrs = bindings(relay)[prefix]["addrAttrs"]
        assert {**attrs, "allotmentTime": renewed["allotmentTime"]} == renewed
        assert ours["addrAttrs"]["allotmentTime"] < attrs["allotmentTime"] <= time.time()


def test_a_client_back_through_a_device_behind_is_not_taken_for_released(lab, campus, claims):
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    prefix = "2001:db8:300::/56"
    with accept(listener) as connection:
        # The device's clock is 120 s behind, as what it allots shows.
        connection.sendall(b"snapshot\ndone\n" + frame("2a00:9::/48", allotmentTime=time.time() - 120))
        wait_for_prefixes(relay, "2a00:9::/48")
        client = claims.claim(False, 3, prefix)
        eventually(lambda: held(relay).get(prefix) == (client, "local"), "our binding")
        attrs = bindings(relay)[prefix]["addrAttrs"]
        claims.release(False, 3, prefix)
        wait_for_prefixes(relay, "2a00:9::/48")

        back = {**attrs, "clientAddr": "fe80::7", "allotmentTime": time.time() - 120}
        connection.sendall(frame(prefix, duid=client, **back))
        wait_for_prefixes(relay, prefix, "2a00:9::/48")


def restarted(relay, ending):
    """Ends the program as `ending` says, and starts it again."""
    if ending == "SIGTERM":
        relay.stop()
    else:
        relay.kill()
    return reboot(relay) if ending == "reboot" else relay.start()


@pytest.mark.parametrize("ending", ["SIGTERM", "kill -9", "reboot"])
def test_a_release_outlives_a_restart_of_the_device_whose_client_released(lab, campus, claims,
                                                                          ending):
    """The far program was away for the release, and keeps its copy, as documented; the near one,
    through which the client released, takes it back from the far one neither after a restart nor
    after a reboot."""
    near = lab.relay(campus.switch, persistent(IPV4[1]))
    far = lab.relay(campus.remote, persistent(IPV4[0]))
    wait_for_status(near, "successful")
    wait_for_status(far, "successful")
    prefix = "2001:db8:300::/56"
    client = claims.claim(False, 3, prefix)
    wait_until_both_hold(near, far, {prefix: (client, "local")})
    with cut(campus)(near, far):
        claims.release(False, 3, prefix)
        wait_for_prefixes(near)
        eventually(lambda: stored(near) == [], "the release to be stored")
        restarted(near, ending)
    assert held(near) == {} and routes(campus.switch) == []
    assert held(far) == {prefix: (client, "remote")}


@pytest.mark.parametrize("ending", ["SIGTERM", "kill -9", "reboot"])
def test_a_release_outlives_a_restart_of_a_device_that_passed_it_on(lab, campus, claims, ending):
    """Three programs: the far one, whose client binds and releases; the near one, which hears
    the release; and a third, which hears of the binding only through the near one, and so keeps
    its copy, as documented, until it expires. The near one takes it back from the third neither
    after a restart nor after a reboot."""
    third = lab.node("third")
    lab.link(third, "Ethernet1", third, "client")
    third.bridge("Vlan10", ["Ethernet1"], ["2001:db8:a::3/64"])
    lab.link(campus.switch, "Ethernet6", third, "Ethernet6")
    campus.switch.address("Ethernet6", "198.18.0.1/24")
    third.address("Ethernet6", "198.18.0.3/24")
    devices = persistent(IPV4[1])
    devices[CONFIG]["remoteDeviceConfig"]["198.18.0.3"] = {"port": PORT}
    near = lab.relay(campus.switch, devices)
    far = lab.relay(campus.remote, persistent(IPV4[0]))
    other = lab.relay(third, persistent("198.18.0.1"))

    def connected():
        return {device["connStatus"] for device in near.get()["remoteDeviceStatus"].values()}

    eventually(lambda: connected() == {"successful"}, "the near program's devices")
    prefix = "2001:db8:300::/56"
    client = claims.claim(True, 3, prefix)
    eventually(lambda: held(near) == held(other) == {prefix: (client, "remote")}, "the copies")
    claims.release(True, 3, prefix)
    wait_for_prefixes(far)
    wait_for_prefixes(near)
    eventually(lambda: stored(near) == [], "the release to be stored")
    assert held(other) == {prefix: (client, "remote")}

    restarted(near, ending)
    eventually(lambda: connected() == {"successful"}, "the near program's devices again")
    eventually(lambda: queued(third, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
               "the stream from the third program to be read")
    assert held(near) == {} and routes(campus.switch) == []
    assert held(far) == {} and routes(campus.remote) == []


@pytest.mark.parametrize("ending", ["SIGTERM", "kill -9", "reboot"])
def test_a_release_outlives_a_restart_of_a_device_that_heard_it(lab, campus, ending):
    """A scripted device releases its client's binding; then, playing one that never heard of the
    release, it sends its stale copy again, and stops sending it."""
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, persistent(IPV4[1]))
    prefix, other = "2a00:3::/48", "2a00:9::/48"
    allotted = frame(prefix, allotmentTime=time.time() - 5)
    binding = json.loads(allotted)["intfStatus"]["Vlan10"]["prefixBinding"][prefix]
    with accept(listener) as connection:
        connection.sendall(b"snapshot\ndone\n" + allotted)
        wait_for_prefixes(relay, prefix)
        released = {**binding["addrAttrs"], "allotmentTime": time.time(), "immediateSync": True}
        # A release counts in the VRF in which the device takes remote bindings on the interface.
        connection.sendall(json.dumps({"syncIntfVrfBasis": {"Vlan10": {"vrfName": "default"}},
                                       "intfStatus": {"Vlan10": {"prefixBinding": {prefix: {
                                           "duid": binding["duid"], "addrAttrs": released}}}}})
                           .encode() + b"\n" + removal(prefix))
        wait_for_prefixes(relay)
        eventually(lambda: stored(relay) == [], "the release to be stored")
    restarted(relay, ending)
    stale = json.dumps({"intfStatus": {"Vlan10": {"prefixBinding": {prefix: {
        **binding, "source": "remote"}}}}}).encode() + b"\n"
    with accept(listener) as connection:
        connection.sendall(b"snapshot\n" + stale + b"done\n" + removal(prefix) + frame(other))
        wait_for_prefixes(relay, other)


@pytest.mark.clock
@pytest.mark.parametrize("boot, step", [(0, 200), (-200, 200)],
                         ids=["a step ahead", "a boot behind that a step corrects"])
def test_a_step_at_a_device_that_holds_our_binding_leaves_it_ours(lab, campus, claims, boot, step):
    near = lab.relay(campus.switch, state(IPV4[1]))
    clock, moved = moved_clock(boot, lab.directory("far-clock"))
    far = lab.relay(campus.remote, state(IPV4[0]), **moved)
    wait_for_status(near, "successful")
    wait_for_status(far, "successful")
    prefix, later = "2001:db8:300::/56", "2001:db8:500::/56"
    ours = {prefix: (claims.claim(False, 3, prefix), "local")}
    wait_until_both_hold(near, far, ours)
    before, copy = bindings(near)[prefix], bindings(far)[prefix]["addrAttrs"]["allotmentTime"]

    clock.set(f"{boot + step:+d}")
    eventually(lambda: "UTC clock stepped" in far.log.read_text(), "the far program's step")
    # The far program keeps its copy on its own clock, which moved.
    assert abs(bindings(far)[prefix]["addrAttrs"]["allotmentTime"] - copy - step) < 1
    # What it published before the next binding has been read once that one is here.
    ours[later] = (claims.claim(False, 5, later), "local")
    wait_until_both_hold(near, far, ours)
    eventually(lambda: queued(campus.remote, "sport", 1) == queued(campus.switch, "dport", 0) == 0,
               "the stream from the far program to be read")
    assert bindings(near)[prefix] == before


@pytest.mark.parametrize("away", [False, True], ids=["connected", "away"])
def test_a_binding_given_here_after_a_copy_from_a_clock_ahead_is_published(lab, campus, claims,
                                                                           away):
    """The device's clock is 250 s ahead, which nothing that it allotted while connected told."""
    listener = listen(campus.remote)
    relay = lab.relay(campus.switch, state(IPV4[1]))
    prefix, theirs = "2001:db8:300::/56", "0003000102"
    connection = accept(listener)
    connection.sendall(b"snapshot\n" + frame(prefix, duid=theirs, allotmentTime=time.time() + 250)
                       + b"done\n")
    eventually(lambda: held(relay) == {prefix: (theirs, "remote")}, "the copy")
    if away:
        listener.close()
        connection.close()
        wait_for_status(relay, "connection error")
    later = claims.claim(False, 3, prefix)
    eventually(lambda: held(relay) == {prefix: (later, "local")}, "the binding given here")
    subscriber = dial(campus.remote)
    subscriber.sendall(REQUEST)
    published = read_until(subscriber, b"done\n")
    assert later.encode() in published and theirs.encode() not in published
    connection.close()
