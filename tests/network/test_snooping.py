"""The roads of snooped packets, between real clients and servers, and on trunks."""

import contextlib
import socket
import struct
import sys
import threading
import time
from pathlib import Path

import pytest
from frames import (CLIENT_MAC, Sniffer, checksum, dhcp4, dhcp6, fragments4, fragments6, hop_by_hop,
                    option4, stack)
from lab import CONFIG, STATUS, Campus, eventually
from peers import Dhclient, Kea, kea4, kea6
from test_interop import options

SNOOPING = "bridging/dhcpsnooping/"
BRIDGE_MAC = "02:00:00:00:00:fe"
REMOTE_ID = b"\0\x11" + BRIDGE_MAC.encode()
FLOOD = Path(__file__).with_name("flood.py")
MAX_HOSTS = 65536
SERVERS = {"serverIp": [{"ip": Campus.SERVER}], "serverIp6": [{"ip": Campus.SERVER6}]}
V4 = {"snoopingEnabled": True, "informationOptionEnabled": True, "vlan": [10]}
V6 = {"snoopingEnabled": True, "remoteIdOptionEnabled": True, "vlan": [10]}
BRIDGING = {SNOOPING + "config": {**V4, "snoopingBridgingEnabled": True}}
RELAYING = {CONFIG: {"intfConfig": {"Vlan10": SERVERS}},
            SNOOPING + "config": V4, SNOOPING + "dhcp6Config": V6}
RELAYED4 = {CONFIG: {"intfConfig": {"Vlan10": {"serverIp": [{"ip": Campus.SERVER}]}}}}


def marks(circuit_id):
    return option4(82, option4(1, circuit_id) + option4(2, REMOTE_ID))


class SnoopedCampus(Campus):
    """The campus with a neighbour on Ethernet2, in the client's VLAN."""

    def __init__(self, lab):
        super().__init__(lab)
        self.lab, self.neighbour = lab, lab.node("neighbour")
        lab.link(self.neighbour, "eth0", self.switch, "Ethernet2")
        self.switch.ip(f"link set Vlan10 address {BRIDGE_MAC}", "link set Ethernet2 master Vlan10")

    def snoop(self, state, *families):
        """Starts the program, and waits until the families' traps hold."""
        config = {"bridgeMacAddr": BRIDGE_MAC, **state.get("bridging/config", {})}
        self.relay = self.lab.relay(self.switch, {**state, "bridging/config": config})
        for family in families:
            self.relay.wait_until_snooping(family)

    def counters(self, family):
        """Those of the debug counters that are not zero."""
        status = self.relay.get(SNOOPING + ("status" if family == 4 else "dhcp6Status"))
        return {name: count for name, count in status["debugCounters"].items()
                if count and name != "lastResetTime"}


@pytest.fixture
def campus(lab):
    return SnoopedCampus(lab)


def take_lease(campus, family):
    """Returns the lease with the client's requests and replies, once each is counted once."""
    wire = Sniffer(campus.client, "eth0")
    client = Dhclient(campus.client, f"-{family}")
    lease = client.lease()
    client.stop()

    def counted():
        requests, replies = wire.messages(family, "requests"), wire.messages(family, "replies")
        expected = {"requestsReceived": len(requests), "requestsForwarded": len(requests)}
        # Kea does not echo option 37, so the relay sends its DHCPv6 replies to the client itself.
        if family == 4:
            expected.update(responsesReceived=len(replies), responsesForwarded=len(replies))
        return campus.counters(family) == expected and (lease, requests, replies)
    return eventually(counted, "the counters to agree with the client's wire")


@pytest.mark.parametrize("relay_options", [{}, {"informationOptOn": True,
                                                "clientLinkLayerAddrOptOn": True}])
def test_leases_through_snooping_and_relay(campus, relay_options):
    kea4(campus.server)
    kea6(campus.server)
    campus.snoop({**RELAYING, CONFIG: {**RELAYING[CONFIG], **relay_options}}, 4, 6)
    at_neighbour, at_server = Sniffer(campus.neighbour, "eth0"), Sniffer(campus.server, "eth0")

    for family, prefix in ((4, "192.0.2.1"), (6, "2001:db8:a::1")):
        lease, requests, replies = take_lease(campus, family)
        assert lease.startswith(prefix)
        relayed = at_server.messages(family, "requests")
        assert len(relayed) == len(requests)
        assert all(b"Ethernet1:10" in message for message in relayed)
        assert not any(b"Ethernet1:10" in message for message in replies)
        assert not at_neighbour.messages(family, "requests")
        assert not at_neighbour.messages(family, "replies")


@pytest.mark.parametrize("vrf", ["red", "default"])
def test_a_vlan_that_cannot_be_captured_keeps_its_leases(lab, vrf):
    """Vlan10 is a bridge in another VRF, or no bridge at all."""
    client, switch, server = map(lab.node, ("client", "switch", "server"))
    home = switch if vrf == "default" else lab.vrf(vrf)
    lab.link(client, "eth0", home, "Vlan10" if home is switch else "Ethernet1")
    if home is not switch:
        home.bridge("Vlan10", ["Ethernet1"])
    home.address("Vlan10", "192.0.2.1/24")
    lab.link(server, "eth0", home, "Ethernet9")
    home.address("Ethernet9", "198.51.100.1/24")
    server.address("eth0", f"{Campus.SERVER}/24")
    server.ip("route add default via 198.51.100.1")
    kea4(server)
    relay = lab.relay(switch, {
        CONFIG: {"intfConfig": {"Vlan10": {"serverIp": [{"ip": Campus.SERVER, "vrf": vrf}]}}},
        SNOOPING + "config": V4})

    assert Dhclient(client).lease() == "192.0.2.100"
    assert relay.get(SNOOPING + "status")["vlanStatus"] == {}
    assert "Vlan10 is not snooped for DHCPv4" in relay.log.read_text()


def test_lease_through_snooping_and_bridging(lab, campus):
    server = lab.node("local-server")
    lab.link(server, "eth0", campus.switch, "Ethernet3")
    campus.switch.ip("link set Ethernet3 master Vlan10")
    server.address("eth0", "192.0.2.2/24")
    kea4(server, socket_type="raw")
    campus.snoop(BRIDGING, 4)
    at_neighbour, at_server = Sniffer(campus.neighbour, "eth0"), Sniffer(server, "eth0")

    lease, requests, replies = take_lease(campus, 4)
    assert lease == "192.0.2.100"
    bridged = at_server.messages(4, "requests")
    assert len(bridged) == len(requests)
    assert all(marks(b"Ethernet1:10") in message for message in bridged)
    assert not any(REMOTE_ID in message for message in replies)
    assert not at_neighbour.messages(4, "replies")


def device_index(node, name):
    return [link["ifindex"] for link in node.ip_json("link show") if link["ifname"] == name]


def is_up(node, name):
    return any("UP" in link["flags"] for link in node.ip_json(f"link show {name}"))


# The request reaches the server by the device cpu, which is made again if somebody deletes it, and
# set up again if somebody sets it down.
@pytest.mark.parametrize("cpu", ["kept", "deleted", "set down"])
def test_lease_from_the_switchs_own_server(campus, cpu):
    kea4(campus.switch, interfaces=["Vlan10"], socket_type="raw")
    campus.snoop({"dhcpServer/vrf/config": {"vrfConfig": {"default": {"interfacesIpv4": ["Vlan10"]}}},
                  "dhcpServer/vrf/status": {"snoopingEnabledV4": True}}, 4)
    if cpu == "deleted":
        before = device_index(campus.switch, "cpu")
        campus.switch.ip("link del cpu")
        eventually(lambda: device_index(campus.switch, "cpu") not in ([], before), "a new cpu")
    elif cpu == "set down":
        campus.switch.ip("link set cpu down")
        eventually(lambda: is_up(campus.switch, "cpu"), "cpu to be set up again")
    at_client, at_server = Sniffer(campus.client, "eth0"), Sniffer(campus.switch, "Vlan10")

    assert campus.relay.get(SNOOPING + "status")["snoopingServerVlan"].keys() == {"10"}
    assert Dhclient(campus.client).lease() == "192.0.2.100"
    eventually(lambda: len(at_server.messages(4, "requests")) ==
               len(at_client.messages(4, "requests")), "each request to arrive once")
    assert all(marks(b"Ethernet1:10") in message for message in at_server.messages(4, "requests"))


def advertise_with_every_option(server):
    """Answers one relayed Solicit with a copy in which only the message types differ."""
    message, relay = server.recvfrom(2000)
    at = 34
    while message[at:at + 2] != b"\0\x09":  # Relay Message
        at += 4 + int.from_bytes(message[at + 2:at + 4], "big")
    server.sendto(b"\x0d" + message[1:at + 4] + b"\x02" + message[at + 5:], (relay[0], 547))


def test_a_trunk_is_answered_with_its_tag(campus):
    kea4(campus.server)
    echoing = campus.server.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    echoing.bind((Campus.SERVER6, 547))
    trunk = {"Ethernet2": {"switchportMode": "trunk", "nativeVlan": 1}}
    campus.snoop({**RELAYING, "bridging/config": {"switchIntfConfig": trunk}}, 4, 6)
    at_trunk, at_server = Sniffer(campus.neighbour, "eth0"), Sniffer(campus.server, "eth0")
    sender = campus.neighbour.packet_socket("eth0")

    for family, request in ((4, dhcp4), (6, dhcp6)):
        # The kernel hands over the outer tag apart from the frame; a second tag behind it is no
        # more welcome than two in the frame, and is dropped before it is counted.
        for tags in ([], [30], [4095], [10, 10], [10]):
            sender.send(request(tags=tags))
        if family == 6:
            advertise_with_every_option(echoing)
        [reply] = eventually(lambda: at_trunk.messages(family, "replies"), "the reply")
        assert b"Ethernet2:10" not in reply
        assert at_trunk.tags(family, "replies") == [10]
        [relayed] = at_server.messages(family, "requests")
        assert b"Ethernet2:10" in relayed
        assert campus.counters(family) == {
            "requestsReceived": 5, "requestsDropVlanIdErr": 4,
            "requestsForwarded": 1, "responsesReceived": 1, "responsesForwarded": 1}


def test_forged_frames_reach_nobody(lab, campus):
    other = lab.node("other")
    lab.link(other, "eth0", campus.switch, "Ethernet3")
    campus.switch.bridge("Vlan20", ["Ethernet3"])
    campus.snoop({SNOOPING + "config": {**BRIDGING[SNOOPING + "config"], "vlan": [10, 20]}}, 4)
    at_client, at_other = Sniffer(campus.client, "eth0"), Sniffer(other, "eth0")
    forger = campus.neighbour.packet_socket("eth0")

    def offer(**fields):
        return dhcp4(op=2, port=68, **fields)

    for frame in [
        dhcp4(missing=100),
        dhcp4(flags=0x2000),
        dhcp4(extra=b"\x0c\x09x"),
        dhcp4(tags=[20]),
        dhcp4(extra=marks(b"Ethernet1:10")),
        offer(),
        offer(extra=marks(b"Ethernet7:10")),
        offer(extra=marks(b"Ethernet3:20")),  # Forwarded, but only to Vlan10's own stack.
        offer(extra=marks(b"Ethernet1:10"), tags=[4095]),
        offer(extra=marks(b"Ethernet1:10")),  # The only good one.
    ]:
        forger.send(frame)
    expected = {"requestsDropParseErr": 3, "requestsReceived": 2, "requestsDropVlanIdErr": 1,
                "requestsDropInfoOptErr": 1, "responsesReceived": 5, "responsesDropInfoOptErr": 2,
                "responsesDropVlanIdErr": 1, "responsesForwarded": 2}
    eventually(lambda: campus.counters(4) == expected, expected)
    [delivered] = at_client.messages(4, "replies")
    assert CLIENT_MAC in delivered and REMOTE_ID not in delivered
    assert not at_client.messages(4, "requests")
    assert not at_other.messages(4, "requests") and not at_other.messages(4, "replies")


def frames_from(node, device, source):
    """What a device has received from a MAC address so far."""
    listener = node.packet_socket(device)
    listener.setblocking(False)

    def read():
        seen = []
        with contextlib.suppress(BlockingIOError):
            while True:
                frame = listener.recv(65600)
                seen += [frame] if frame[6:12] == source else []
        return seen
    return read


def test_a_request_leaves_marked_however_it_is_framed(campus):
    campus.snoop(RELAYING, 4, 6)
    at_server, at_client = Sniffer(campus.server, "eth0"), frames_from(campus.client, "eth0",
                                                                       CLIENT_MAC)
    sender = campus.neighbour.packet_socket("eth0")
    split4, split6 = fragments4(dhcp4()), fragments6(dhcp6())
    for frame in [*split4, hop_by_hop(dhcp6()), *split6, dhcp4(), dhcp6()]:
        sender.send(frame)

    for family in (4, 6):
        [relayed] = eventually(lambda: at_server.messages(family, "requests"), "the request")
        assert b"Ethernet2:10" in relayed
    assert marks(b"Ethernet2:10") in at_server.messages(4, "requests")[0]
    assert campus.counters(4) == {"requestsReceived": 1, "requestsForwarded": 1,
                                  "requestsDropParseErr": 1}
    assert campus.counters(6) == {"requestsReceived": 1, "requestsForwarded": 1,
                                  "requestsDropParseErr": 2}
    # Alone, a later fragment is of use to nobody.
    assert at_client() == [split4[1], split6[1]]
    # No later copy of any: the server has the first request of each family, and that alone.
    sender.send(dhcp4())
    eventually(lambda: len(at_server.messages(4, "requests")) == 2, "the next request")
    assert len(at_server.messages(6, "requests")) == 1


def test_the_longest_request_is_captured_whole(campus):
    for node, device in ((campus.neighbour, "eth0"), (campus.switch, "Ethernet2")):
        node.ip(f"link set {device} mtu 65535")
    campus.snoop(RELAYING, 4, 6)
    server = campus.server.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((Campus.SERVER, 67))
    sender = campus.neighbour.packet_socket("eth0")
    room = 0xffff - 20 - 8 - 244  # What fills the IP packet to its largest.

    sender.send(dhcp4(padding=room))  # Room for the option in the padding.
    relayed = server.recv(0x10000)
    assert len(relayed) == 0xffff - 28 and marks(b"Ethernet2:10") in relayed
    # With no room for the option, it would become too long.
    sender.send(dhcp4(extra=b"".join(option4(224, bytes(253)) for _ in range(255)) +
                      option4(224, bytes(room - 255 * 255 - 2))))
    expected = {"requestsReceived": 2, "requestsForwarded": 1, "requestsDropParseErr": 1}
    eventually(lambda: campus.counters(4) == expected, expected)

    # DHCPv6 has no padding, but its option is shorter than what a link leaves room for.
    filler = 0xffff - 40 - 8 - 18 - 4 - 1  # Fills the IPv6 packet to its largest, but one byte.
    sender.send(dhcp6(extra=struct.pack("!HH", 65000, filler) + bytes(filler)))
    expected = {"requestsReceived": 1, "requestsForwarded": 1}
    eventually(lambda: campus.counters(6) == expected, expected)


TO_SWITCH = bytes.fromhex(BRIDGE_MAC.replace(":", ""))
# Routed by the switch; the forwarding rule is its own, and the filter the server's.
GUARDS = {"the server's filter": ("server", "input", ""),
          "the switch's forwarding rule": ("switch", "forward",
                                           'iifname "Vlan10" oifname "Ethernet9" ')}


def relayed_by_another(source, extra=b""):
    """A request that the agent for 10.0.30.1 relayed, on its way from `source` through the switch
    to the server."""
    return dhcp4(to=(TO_SWITCH, Campus.SERVER), source=source, giaddr="10.0.30.1", extra=extra)


@pytest.mark.parametrize("guard", GUARDS)
def test_a_request_that_another_agent_relayed_is_forwarded_as_the_switch_forwards(campus, guard):
    """The agent at 192.0.2.7 relays on Vlan10, and a plain host at 192.0.2.50 forges what it sends.
    Port 67 of the server is open only to the relays' addresses, by a filter on the server or by a
    forwarding rule of the switch: the host is stopped there, and the agent passes, from its own
    address, as though the switch did not snoop."""
    where, hook, match = GUARDS[guard]
    node = getattr(campus, where)
    node.run("nft", f"add table ip guard ; add chain ip guard {hook} {{ type filter hook {hook} "
             f"priority 0 ; }} ; add rule ip guard {hook} {match}udp dport 67 ip saddr != "
             "{ 198.51.100.1, 192.0.2.7 } counter drop")
    server = campus.server.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((Campus.SERVER, 67))
    campus.snoop({**RELAYED4, SNOOPING + "config": V4}, 4)
    sender = campus.neighbour.packet_socket("eth0")
    forged, relayed = relayed_by_another("192.0.2.50"), relayed_by_another("192.0.2.7")

    sender.send(forged)
    sender.send(relayed)
    message, (source, _) = server.recvfrom(2000)
    assert (source, message[4:8]) == ("192.0.2.7", relayed[46:50])
    # Marked, as any request without option 82 is.
    assert message[24:28] == socket.inet_aton("10.0.30.1") and marks(b"Ethernet2:10") in message
    eventually(lambda: "counter packets 1 " in node.run("nft", "list table ip guard").stdout,
               "the forged request to be stopped")
    server.setblocking(False)
    with pytest.raises(BlockingIOError):
        server.recv(2000)
    assert campus.counters(4) == {"requestsReceived": 2, "requestsForwarded": 2}
    assert campus.relay.counters().get("totalRequestsReceived", 0) == 0


@pytest.mark.parametrize("state", [{**RELAYED4, SNOOPING + "config": V4}, BRIDGING],
                         ids=["relaying", "bridging"])
def test_a_request_keeps_the_option_82_that_it_came_with(campus, state):
    """Requests that the agent at 192.0.2.7 relayed, on a VLAN that the switch relays or only snoops
    and bridges: one without option 82 is marked, and one with any option keeps it as it is, with
    ids or without, such as a third-party relay's that chooses the subnet."""
    server = campus.server.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((Campus.SERVER, 67))
    campus.snoop(state, 4)
    sender = campus.neighbour.packet_socket("eth0")
    address = socket.inet_aton
    choosing = option4(82, option4(5, address("10.0.40.0")) + option4(11, address("10.0.40.1")))
    empty_ids = option4(82, option4(1, b"") + option4(2, b""))
    theirs = b"\0\x11" + b"02:00:00:00:00:99"
    another_switchs = option4(82, option4(1, b"Ethernet5:30") + option4(2, theirs))
    # The option that the server gets, by the one that the request came with.
    cases = {b"": marks(b"Ethernet2:10"), choosing: choosing, empty_ids: empty_ids,
             another_switchs: another_switchs}

    for option, expected in cases.items():
        sender.send(relayed_by_another("192.0.2.7", option))
        message, (source, _) = server.recvfrom(2000)
        assert source == "192.0.2.7" and options(4, message)[82] == expected[2:], option
    assert campus.counters(4) == {"requestsReceived": 4, "requestsForwarded": 4}


VIRTUAL_MAC = "00:00:5e:00:01:01"
VIRTUAL_ROUTER = {"routing/fhrp/vrMacStatus": {"virtualRouterMacAddr": VIRTUAL_MAC},
                  "ip/status": {"ipIntfStatus": {"Vlan10": {"useVirtualRouterMac": True}}}}


@pytest.mark.parametrize("state", [
    {**RELAYED4, SNOOPING + "config": V4},
    {**RELAYED4, **BRIDGING},
    BRIDGING,
], ids=["relaying", "relaying and bridging", "bridging"])
def test_a_request_to_the_virtual_routers_mac_is_the_switchs(campus, state):
    """Vlan10's gateway answers on the virtual router's MAC, as a Linux gateway does by a macvlan
    device. A third-party relay at 192.0.2.3 sends its relayed request there: the switch routes it
    to the server, whether the VLAN is relayed, bridged too, or only snooped and bridged, and
    floods it to no port."""
    campus.switch.ip("link add vrouter link Vlan10 type macvlan mode private",
                     f"link set vrouter address {VIRTUAL_MAC} up")
    server = campus.server.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((Campus.SERVER, 67))
    server.settimeout(10)
    campus.snoop({**state, **VIRTUAL_ROUTER}, 4)
    request = dhcp4(to=(bytes.fromhex(VIRTUAL_MAC.replace(":", "")), Campus.SERVER),
                    source="192.0.2.3", giaddr="10.0.30.1")

    campus.neighbour.packet_socket("eth0").send(request)
    message, (source, _) = server.recvfrom(2000)
    assert source == "192.0.2.3" and marks(b"Ethernet2:10") in message
    assert campus.counters(4) == {"requestsReceived": 1, "requestsForwarded": 1}
    by_intf = campus.relay.get(SNOOPING + "status")["vlanStatus"]["10"]["counterIntfStatus"]
    assert {intf: counts["requestsForwarded"] for intf, counts in by_intf.items()
            if counts["requestsForwarded"]} == {"Vlan10": 1}


def test_a_port_cannot_answer_where_the_relay_serves(campus):
    campus.snoop(RELAYING, 4, 6)
    at_client, at_stack = Sniffer(campus.client, "eth0"), Sniffer(campus.switch, "Vlan10")
    forger = campus.neighbour.packet_socket("eth0")
    ours = marks(b"Ethernet1:10")
    to_switch = bytes.fromhex(BRIDGE_MAC.replace(":", ""))
    # Only what is for the relay reaches the VLAN's own stack: else the stack would route it on to
    # the client, or answer the switch's own client with it.
    for_relay = (dhcp4(op=2, to=(to_switch, "192.0.2.1"), source="192.0.2.2"),
                 dhcp6(7, to=(to_switch, "2001:db8:a::1")))
    for frame in [dhcp4(op=2, port=68, extra=ours), dhcp4(op=2, extra=ours),
                  dhcp4(op=2, port=68, to=(to_switch, "192.0.2.77"), extra=ours),
                  dhcp4(op=2, port=68, to=(to_switch, "192.0.2.1")),
                  dhcp6(2, port=546), dhcp6(7),
                  dhcp6(7, port=546, to=(to_switch, "2001:db8:a::77")),
                  dhcp6(7, port=546, to=(to_switch, "2001:db8:a::1")), *for_relay]:
        forger.send(frame)

    expected = {"responsesReceived": 5, "responsesDropDisabled": 4, "responsesForwarded": 1}
    eventually(lambda: campus.counters(4) == expected == campus.counters(6), expected)
    assert at_stack.messages(4, "replies") == [for_relay[0][42:]]
    assert at_stack.messages(6, "replies") == [for_relay[1][62:]]
    assert not at_client.messages(4, "replies") and not at_client.messages(6, "replies")


class Rogue:
    """A server on a port of Vlan10 that answers each of the client's requests at once, as it reads
    them off the client's own wire, in each of `framings`: "tagged" (with VLAN 10), "untagged",
    "hop-by-hop" (tagged, DHCPv6 only), or "to the switch" (to the switch's MAC, at the client's
    address), or a name of `TAGS`, alone or after "to the switch ". It offers what no real server
    here has: 192.0.2.66 and 2001:db8:a::66."""

    TAGS = {"tagged": [10], "hop-by-hop": [10]}

    MAC = bytes.fromhex("020000000066")
    ADDRESS, ADDRESS6 = socket.inet_aton("192.0.2.66"), socket.inet_pton(socket.AF_INET6,
                                                                          "2001:db8:a::66")

    def __init__(self, node, device, client, framings):
        self.framings, self.sent = framings, {4: {}, 6: {}}
        self._out = node.packet_socket(device)
        self._wire = client.packet_socket("eth0")
        self._wire.settimeout(0.1)
        self._running = True
        self._thread = threading.Thread(target=self._answer, daemon=True)
        self._thread.start()
        client.lab.cleanup.callback(self.stop)

    def stop(self):
        self._running = False
        self._thread.join()

    def count(self, family, *framings):
        return sum(self.sent[family].get(framing, 0) for framing in framings)

    def _answer(self):
        while self._running:
            try:
                frame = self._wire.recv(65600)
            except TimeoutError:
                continue
            kind, packet = frame[12:14], frame[14:]
            if kind == b"\x08\x00" and packet[9] == 17 and packet[22:24] == b"\0\x43":
                self._answer4(frame[6:12], packet[packet[0] % 16 * 4 + 8:])
            elif kind == b"\x86\xdd" and packet[6] == 17 and packet[42:44] == b"\x02\x23":
                self._answer6(frame[6:12], packet[8:24], packet[48:])

    def _send(self, family, framing, frame):
        self._out.send(frame)
        self.sent[family][framing] = self.sent[family].get(framing, 0) + 1

    def _answer4(self, client_mac, request):
        types = {1: 2, 3: 5}  # DISCOVER gets an OFFER, REQUEST an ACK.
        options = request[240:]
        kind = options[2] if options[:2] == b"\x35\x01" else None
        if request[0] != 1 or kind not in types:
            return
        ciaddr = request[12:16]
        message = bytearray(request[:236])
        message[0], message[3], message[16:20] = 2, 0, self.ADDRESS
        message += bytes([99, 130, 83, 99, 53, 1, types[kind]]) + option4(54, self.ADDRESS)
        message += option4(51, struct.pack("!I", 3600)) + option4(1, socket.inet_aton(
            "255.255.255.0")) + option4(3, self.ADDRESS) + b"\xff"
        for framing in self.framings:
            to_switch = framing.startswith("to the switch")
            if framing == "hop-by-hop" or to_switch and ciaddr == bytes(4):
                continue  # IPv4 has no such header; the switch would have no route yet.
            destination = ciaddr if to_switch else b"\xff" * 4
            udp = struct.pack("!4H", 67, 68, 8 + len(message), 0) + message
            header = struct.pack("!BxHxxHBB2x4s4s", 0x45, 20 + len(udp), 0, 64, 17, self.ADDRESS,
                                 destination)
            packet = header[:10] + checksum(header) + header[12:] + udp
            mac = bytes.fromhex(BRIDGE_MAC.replace(":", "")) if to_switch else b"\xff" * 6
            self._send(4, framing, self._frame(mac, 0x0800, framing, packet))

    def _answer6(self, client_mac, source, request):
        types = {1: 2, 3: 7, 5: 7}  # Solicit, Request, Renew.
        if request[0] not in types:
            return
        options, at, wanted = {}, 4, {}
        while at + 4 <= len(request):
            code, length = struct.unpack_from("!HH", request, at)
            options[code] = request[at + 4:at + 4 + length]
            at += 4 + length
        if 1 not in options or 3 not in options:
            return
        # The client's address, which a Renew names.
        inner, held = options[3][12:], None
        if inner[:2] == b"\0\x05":
            held = inner[4:20]
        address = option6(5, self.ADDRESS6 + struct.pack("!II", 3600, 3600))
        message = bytes([types[request[0]]]) + request[1:4] + option6(1, options[1]) + option6(
            2, b"\0\x03\0\x01" + self.MAC) + option6(7, b"\xff") + option6(
            3, options[3][:4] + struct.pack("!II", 1800, 2880) + address)
        for framing in self.framings:
            to_switch = framing.startswith("to the switch")
            if to_switch and not held:
                continue
            destination = held if to_switch else source
            udp = struct.pack("!3H", 547, 546, 8 + len(message))
            pseudo = self.LINK_LOCAL + destination + struct.pack("!HH", 8 + len(message), 17)
            udp += checksum(pseudo + udp + message + b"\0" * (len(message) % 2)) + message
            packet = struct.pack("!IHBB", 6 << 28, len(udp), 17, 1) + self.LINK_LOCAL + \
                destination + udp
            mac = bytes.fromhex(BRIDGE_MAC.replace(":", "")) if to_switch else client_mac
            frame = self._frame(mac, 0x86dd, framing, packet)
            self._send(6, framing, hop_by_hop(frame, tags=1) if framing == "hop-by-hop" else frame)

    LINK_LOCAL = socket.inet_pton(socket.AF_INET6, "fe80::66")

    def _frame(self, destination, kind, framing, packet):
        tags = stack(self.TAGS.get(framing.removeprefix("to the switch").strip(), []))
        return destination + self.MAC + tags + struct.pack("!H", kind) + packet


def option6(code, value):
    return struct.pack("!HH", code, len(value)) + value


def leases_despite(campus, rogue, kea_address, *events, families=(4, 6)):
    """Each family's lease, from Kea alone: every one of the client's `events` (dhclient's reasons
    beside BOUND) names Kea, each of the rogue's frames is counted, and none reaches the client."""
    at_client = Sniffer(campus.client, "eth0")
    for family, pool in ((4, "192.0.2.1"), (6, "2001:db8:a::1")):
        if family not in families:
            continue
        client = Dhclient(campus.client, f"-{family}")
        assert client.lease().startswith(pool)
        for reason in events:
            event = client.wait_for(reason + ("6" if family == 6 else ""))
            if family == 4:
                assert event["new_dhcp_server_identifier"] == kea_address, event
            else:
                assert event["new_ip6_address"].startswith(pool), event
        client.stop()
        rogue_address = Rogue.ADDRESS if family == 4 else Rogue.ADDRESS6
        assert not any(rogue_address in reply for reply in at_client.messages(family, "replies"))

    def counted():
        return all(campus.counters(family).get("responsesDropDisabled", 0) == rogue.count(
            family, "tagged", "untagged", "to the switch") > 0 and campus.counters(family).get(
            "requestsDropParseErr", 0) == rogue.count(family, "hop-by-hop") for family in families)
    eventually(counted, "each of the rogue's frames to be counted")


def test_a_trunk_cannot_answer_where_the_relay_serves(lab, campus):
    """A rogue server on a trunk of Vlan10's bridge, whose native VLAN is another."""
    kea4(campus.server)
    kea6(campus.server)
    rogue = lab.node("rogue")
    lab.link(rogue, "eth0", campus.switch, "Ethernet3")
    campus.switch.ip("link set Ethernet3 master Vlan10")
    trunk = {"Ethernet3": {"switchportMode": "trunk", "nativeVlan": 1}}
    campus.snoop({**RELAYING, "bridging/config": {"switchIntfConfig": trunk}}, 4, 6)
    rogue = Rogue(rogue, "eth0", campus.client, ["tagged", "untagged", "hop-by-hop"])
    leases_despite(campus, rogue, Campus.SERVER)


def profiled(*macs):
    return {"dot1x/profilingDhcpInput": {"profilingEnabled": True,
                                         "profilingVlan": {"10": {"macAddr": list(macs)}}}}


# Where Vlan10 is relayed and captured for a reason other than the family's snooping
# configuration, the family whose rogue is tried.
CAPTURED_OTHERWISE = {"profiled": 4, "profiled, bridging Vlan20": 4, "locked": 4,
                      "snooped for DHCPv6": 4, "snooped for DHCPv4": 6}


def captured_otherwise(campus, reason):
    """The state in which Vlan10 is captured because it is "profiled" or "locked", or because the
    other family snoops it, alone. Vlan20, with a client on Ethernet4, is snooped where snooping
    needs another reason to run, and bridged beside a profiled Vlan10."""
    if reason.startswith("profiled"):
        # Bridging puts a server on a port only in a VLAN that it snoops.
        bridging = {SNOOPING + "config": {**V4, "vlan": [20], "snoopingBridgingEnabled": True}}
        return {**RELAYED4, **profiled(campus.client.mac("eth0")),
                **(bridging if "bridging" in reason else {})}
    campus.lab.link(campus.lab.node("client20"), "eth0", campus.switch, "Ethernet4")
    campus.switch.bridge("Vlan20", ["Ethernet4"])
    if reason == "locked":
        return {CONFIG: {"intfConfig": {"Vlan10": RELAYED4[CONFIG]["intfConfig"]["Vlan10"],
                                        "Vlan20": {"serverIp": [{"ip": Campus.SERVER}]}}},
                SNOOPING + "config": {**V4, "vlan": [20]},
                "iplocking/ipLockingStatus": {"ipLockingEnabled": True},
                "iplocking/vlanStatus": {"ipv4": {"10": "on"}}}
    other = 4 if reason == "snooped for DHCPv4" else 6
    return {CONFIG: {"intfConfig": {"Vlan10": SERVERS, "Vlan20": SERVERS}},
            SNOOPING + "config": {**V4, "vlan": [10 if other == 4 else 20]},
            SNOOPING + "dhcp6Config": {**V6, "vlan": [10 if other == 6 else 20]}}


@pytest.mark.parametrize("port", ["access", "trunk"])
@pytest.mark.parametrize("reason", CAPTURED_OTHERWISE)
def test_a_port_cannot_answer_where_the_relay_serves_whatever_captured_the_vlan(
        lab, campus, reason, port):
    """A rogue server on an access port of Vlan10, or on a trunk of its bridge whose native VLAN is
    another, where Vlan10 is captured for the rogue's family only for another reason than its
    snooping configuration."""
    family = CAPTURED_OTHERWISE[reason]
    (kea4 if family == 4 else kea6)(campus.server)
    state = captured_otherwise(campus, reason)
    framings = ["untagged"]
    rogue = campus.neighbour
    if port == "trunk":
        rogue = lab.node("rogue")
        lab.link(rogue, "eth0", campus.switch, "Ethernet3")
        campus.switch.ip("link set Ethernet3 master Vlan10")
        state["bridging/config"] = {"switchIntfConfig": {
            "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 1}}}
        framings.append("tagged")
    campus.snoop(state, *((4, 6) if reason.startswith("snooped") else (4,)))
    rogue = Rogue(rogue, "eth0", campus.client, framings)
    leases_despite(campus, rogue, Campus.SERVER, families=(family,))
    if reason.startswith("profiled"):
        hosts = campus.relay.get(SNOOPING + "hostInfo")["vlanHostDhcpInfo"]["10"]["hostDhcpInfo"]
        assert list(hosts) == [campus.client.mac("eth0")]


@pytest.mark.parametrize("removal", [
    [{"dot1x/profilingDhcpInput": None}],
    [{"dot1x/profilingDhcpInput": {"profilingEnabled": False}},
     {"dot1x/profilingDhcpInput": {"profilingVlan": {"10": None}}}],
], ids=["the input goes", "profiling stops, then the VLAN goes"])
def test_a_profiled_host_leaves_the_table_with_its_listing(campus, removal):
    """Profiling is the only reason to snoop: a host still leaves the table once its VLAN is no
    longer listed, though snooping stops with profiling."""
    campus.snoop({**RELAYED4, **profiled("02:00:00:00:00:01")}, 4)
    host = option4(12, b"alpha") + option4(55, bytes([1, 3, 6])) + option4(60, b"v1")
    campus.client.packet_socket("eth0").send(dhcp4(extra=host))
    table = SNOOPING + "hostInfo"
    recorded = {"vlanHostDhcpInfo": {"10": {"hostDhcpInfo": {"02:00:00:00:00:01": {
        "macAddr": "02:00:00:00:00:01", "hostname": "alpha", "parameterRequestList": "1,3,6",
        "vendorClassId": "v1"}}}}}
    eventually(lambda: campus.relay.get(table) == recorded, "the host to be recorded")

    # Turning profiling off keeps the hosts that are still listed.
    *first, last = removal
    for step in first:
        campus.relay.set(step)
        assert campus.relay.get(table) == recorded
    campus.relay.set(last)
    eventually(lambda: campus.relay.get(table) == {"vlanHostDhcpInfo": {}}, "an empty table")


def test_the_switchs_stack_does_not_pass_on_a_ports_server_message(campus):
    """A rogue server on an access port answers the client's renewals through the switch: to its
    MAC, at the client's address."""
    kea4(campus.server, **{"valid-lifetime": 8, "renew-timer": 2, "rebind-timer": 6})
    kea6(campus.server, **{"valid-lifetime": 8, "preferred-lifetime": 6, "renew-timer": 2,
                           "rebind-timer": 4})
    campus.snoop(RELAYING, 4, 6)
    rogue = Rogue(campus.neighbour, "eth0", campus.client, ["to the switch"])
    leases_despite(campus, rogue, Campus.SERVER, "RENEW")


@pytest.mark.parametrize("bridging", [False, True], ids=["relaying", "bridging Vlan10"])
def test_a_server_where_the_relay_does_not_serve_answers_across_a_trunk(lab, campus, bridging):
    """Vlan20 is neither relayed nor snooped; its server is on a trunk of its bridge that carries
    Vlan10 too, and calls Vlan10 its native VLAN. Its answers travel in Vlan20, and reach the
    client there, also where snooping bridges Vlan10."""
    server, client = lab.node("local-server"), lab.node("client20")
    lab.link(server, "eth0", campus.switch, "Ethernet3")
    lab.link(client, "eth0", campus.switch, "Ethernet4")
    campus.switch.bridge("Vlan20", ["Ethernet3", "Ethernet4"])
    server.address("eth0", "203.0.113.2/24", "2001:db8:20::2/64")
    server.link_local("eth0")
    kea4(server, subnet="203.0.113.0/24", pool="203.0.113.100-203.0.113.199",
         router="203.0.113.2", socket_type="raw")
    Kea(server, 6, [{"subnet": "2001:db8:20::/64", "pools": [{"pool": "2001:db8:20::100/120"}],
                     "interface": "eth0"}], interfaces=["eth0"])
    bridged = {SNOOPING + "config": {**V4, "snoopingBridgingEnabled": True}} if bridging else {}
    campus.snoop({**RELAYING, **bridged,
                  "bridging/config": {"switchIntfConfig": {
                      "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 10}}},
                  "bridging/vlan/status": {"vlanStatus": {
                      "10": {"vlanPortStatus": ["Ethernet1", "Ethernet2", "Ethernet3"]},
                      "20": {"vlanPortStatus": ["Ethernet3", "Ethernet4"]}}}}, 4, 6)

    assert Dhclient(client).lease().startswith("203.0.113.1")
    assert Dhclient(client, "-6").lease().startswith("2001:db8:20::1")
    assert "responsesDropDisabled" not in campus.counters(4)
    assert "responsesDropDisabled" not in campus.counters(6)


@pytest.mark.parametrize("bridge", ["Vlan10", "br0"])
def test_a_mac_flood_stalls_nothing(lab, campus, bridge):
    """Requests from ever new MACs, on a snooped port or on one of a bridge that is no VLAN: a VLAN
    learns no more hosts than the MAC table holds, and once the flood ends the control socket
    answers and a client on another port is served."""
    if bridge != "Vlan10":
        flooder = lab.node("flooder")
        lab.link(flooder, "eth0", campus.switch, "Ethernet3")
        campus.switch.bridge(bridge, ["Ethernet3"])
    # Kea would take seconds to log a lease for each request of the flood that reaches it.
    kea4(campus.server, loggers=[
        {"name": "kea-dhcp4", "severity": "INFO", "output_options": [{"output": "stdout"}]},
        {"name": "kea-dhcp4.leases", "severity": "ERROR"}])
    campus.snoop(RELAYING, 4, 6)
    node = campus.neighbour if bridge == "Vlan10" else flooder
    flood = node.spawn(sys.executable, FLOOD, "eth0", 3, log=lab.directory("flood") / "log")
    assert flood.wait(60) == 0
    ended = time.monotonic()

    campus.relay.cli("get", STATUS, timeout=5)
    # The relay first works off the requests that its sockets still hold, which takes the build
    # with sanitizers seconds: the 10 s of the release build are measured by scripts/bench.
    assert Dhclient(campus.client).lease(timeout=20 - (time.monotonic() - ended)).startswith(
        "192.0.2.1")
    # The kernel takes a minute to list the hundreds of thousands that br0 has learnt.
    if bridge == "Vlan10":
        learnt = [line for line in campus.switch.run("bridge", "fdb", "show", "br", bridge)
                  .stdout.splitlines() if "permanent" not in line]
        assert MAX_HOSTS / 2 < len(learnt) <= MAX_HOSTS
