"""Snooping's hold on the bridges: the mirror, the trap, the hand-over and the device "cpu"."""

import socket
import struct

import pytest
from frames import (CLIENT_MAC, Sniffer, checksum, dhcp4, dhcp6, ethernet, fragments4,
                    fragments6, hop_by_hop, option4, serials)
from lab import CONFIG, eventually

SNOOPING = "bridging/dhcpsnooping/"
V4 = {"snoopingEnabled": True, "informationOptionEnabled": True, "vlan": [10]}
V6 = {"snoopingEnabled": True, "remoteIdOptionEnabled": True, "vlan": [10]}
RELAYED = {"intfConfig": {"Vlan10": {"serverIp": [{"ip": "198.51.100.2"}],
                                     "serverIp6": [{"ip": "2001:db8:f::2"}]}}}
SNOOPED = {CONFIG: RELAYED, SNOOPING + "config": V4, SNOOPING + "dhcp6Config": V6}


class Switch:
    """Ethernet1 and Ethernet2 are in Vlan10, and Ethernet3 is in Vlan20; ethN is the far end."""

    def __init__(self, lab):
        self.node, self.hosts = lab.node("switch"), lab.node("hosts")
        self.hosts.sysctl("net.ipv6.conf.default.disable_ipv6=1")
        # Where it exists, this would drop malformed packets before the trap is asked.
        self.node.run("sysctl", "-qew", "net.bridge.bridge-nf-call-iptables=0",
                      "net.bridge.bridge-nf-call-ip6tables=0")
        for number in (1, 2, 3):
            lab.link(self.node, f"Ethernet{number}", self.hosts, f"eth{number}")
        self.node.bridge("Vlan10", ["Ethernet1", "Ethernet2"], ["192.0.2.1/24", "2001:db8:a::1/64"])
        self.node.bridge("Vlan20", ["Ethernet3"], ["203.0.113.1/24"])
        self.node.link_local("Vlan10")
        self.sender = self.hosts.packet_socket("eth1")
        self.listeners = {"port": self.hosts.packet_socket("eth2"),
                          "stack": self.node.packet_socket("Vlan10")}

    def bridged_to(self, frame):
        """Where the bridge itself takes the frame; a frame behind it shows when to stop waiting."""
        marker = ethernet(b"\xff" * 6, 0x88b5, (), struct.pack("!I", next(serials)))
        self.sender.send(frame)
        self.sender.send(marker)
        packet = frame[22:]  # Without the tags, one of which the kernel takes off.
        return {name for name, listener in self.listeners.items()
                if sum(seen.endswith(packet) for seen in iter(lambda: listener.recv(2000), marker))}

    def wait_until_bridged_to(self, expected):
        eventually(lambda: self.bridged_to(dhcp4()) == self.bridged_to(dhcp6()) == expected,
                   f"requests to reach {expected}")


EVERYWHERE, NOWHERE = {"port", "stack"}, set()


def ad_tagged(frame):
    """A frame with one tag, made an 802.1ad one."""
    return frame[:12] + b"\x88\xa8" + frame[14:]


def behind_header(frame, kind, header, tags=0):
    """An IPv6 frame with an extension header, or another, of type `kind` before its payload; the
    header's first byte, the next header's type, is filled in."""
    at = 14 + 4 * tags
    ip6, rest = frame[at:at + 40], frame[at + 40:]
    return frame[:at] + ip6[:4] + struct.pack("!HB", len(header) + len(rest), kind) + ip6[7:] + \
        bytes([ip6[6]]) + header[1:] + rest


def next_header(frame, at, kind):
    """The frame with another type in the byte at `at`."""
    return frame[:at] + bytes([kind]) + frame[at + 1:]


OPTIONS = b"\1\1\1\0"


@pytest.fixture
def switch(lab):
    return Switch(lab)


def test_vlans_and_mac_table_follow_the_bridges(lab, switch):
    relay = lab.relay(switch.node, SNOOPED)

    def members():
        vlans = relay.get("bridging/vlan/status")["vlanStatus"]
        return {int(vlan): "".join(port[-1] for port in status["vlanPortStatus"])
                for vlan, status in vlans.items()}

    def learnt():
        return [(entry["vlanId"], entry["intfId"]) for entry in
                relay.get("bridging/status")["fdbStatus"] if entry["macAddr"] == CLIENT_MAC.hex(":")]

    assert members() == {10: "12", 20: "3"}
    switch.wait_until_bridged_to(NOWHERE)
    switch.hosts.packet_socket("eth2").send(dhcp4())
    eventually(lambda: learnt() == [(10, "Ethernet2")], "a trapped frame to move its sender")

    for commands, expected in [
        (["link set Ethernet2 master Vlan20"], {10: "1", 20: "23"}),
        (["link set Vlan20 down", "link set Vlan20 name Vlan30 up"], {10: "1", 30: "23"}),
        # Spanning tree blocks a new port while it listens.
        (["link set Vlan30 type bridge stp_state 1", "link set Ethernet1 master Vlan30"],
         {10: "", 30: "23"}),
        (["link del Vlan30", "link set Ethernet3 master Vlan10"], {10: "3"}),
    ]:
        switch.node.ip(*commands)
        eventually(lambda: members() == expected, expected)
    assert learnt() == []
    assert relay.get("bridging/config")["switchIntfConfig"].keys() == {"Ethernet3"}

    relay.set({"bridging/vlan/status": {"vlanStatus": {"10": {"vlanPortStatus": ["Ethernet1"]}}}})
    assert members() == {10: "1"}
    relay.set({"bridging/vlan/status": None})
    assert members() == {10: "3"}


def test_only_what_snooping_handles_is_trapped(lab, switch):
    relay = lab.relay(switch.node, SNOOPED)
    switch.wait_until_bridged_to(NOWHERE)
    to_switch = bytes.fromhex(switch.node.mac("Vlan10").replace(":", ""))
    for name, frame, expected in [
        ("tagged", dhcp4(tags=[10]), NOWHERE),
        ("tagged v6", dhcp6(tags=[10]), NOWHERE),
        ("tagged twice", dhcp4(tags=[10, 10]), NOWHERE),
        ("tagged twice v6", dhcp6(tags=[10, 10]), NOWHERE),
        ("IP options", dhcp4(options=b"\1\1\1\0"), NOWHERE),
        ("truncated", dhcp4(missing=100), NOWHERE),
        ("first fragment", dhcp4(flags=0x2000), NOWHERE),
        ("first fragment without the op", fragments4(dhcp4())[0], NOWHERE),
        ("later fragment", dhcp4(flags=0x0010), EVERYWHERE),
        ("later fragment v6", fragments6(dhcp6())[1], EVERYWHERE),
        ("first fragment v6", fragments6(dhcp6())[0], NOWHERE),
        ("hop-by-hop", hop_by_hop(dhcp6()), NOWHERE),
        ("hop-by-hop, tagged twice", hop_by_hop(dhcp6(tags=[10, 10]), tags=2), NOWHERE),
        ("hop-by-hop, other port", hop_by_hop(dhcp6(port=548)), EVERYWHERE),
        ("hop-by-hop, other port, tagged", hop_by_hop(dhcp6(port=548, tags=[10]), 1),
         EVERYWHERE),
        ("hop-by-hop, then no header", next_header(hop_by_hop(dhcp6(port=548)), 54, 59),
         EVERYWHERE),
        ("hop-by-hop, then ICMPv6", next_header(hop_by_hop(dhcp6(port=548)), 54, 58), EVERYWHERE),
        ("hop-by-hop, later fragment", hop_by_hop(fragments6(dhcp6())[1]), EVERYWHERE),
        # The kernel reads no further than these, nor does it read a chain that the frame cuts.
        ("later fragment of a chain", next_header(fragments6(dhcp6())[1], 54, 60), NOWHERE),
        ("authentication, other port",
         behind_header(dhcp6(port=548), 51, bytes([0, 4]) + bytes(22)), NOWHERE),
        ("hop-by-hop, cut inside it", hop_by_hop(dhcp6())[:58], NOWHERE),
        ("hop-by-hop, cut after it, tagged", hop_by_hop(dhcp6(tags=[10]), 1)[:66], NOWHERE),
        ("hop-by-hop, cut in the UDP header", hop_by_hop(dhcp6(port=548))[:66], NOWHERE),
        ("hop-by-hop, past the frame", next_header(hop_by_hop(dhcp6(port=548)), 55, 200), NOWHERE),
        ("routing header, cut inside it", behind_header(dhcp6(), 43, bytes(8))[:57], NOWHERE),
        ("IP options, other port", dhcp4(port=69, options=OPTIONS), EVERYWHERE),
        ("IP options, other port, tagged", dhcp4(port=69, tags=[10], options=OPTIONS), EVERYWHERE),
        ("IP options, cut inside them", dhcp4(port=69, options=OPTIONS)[:36], NOWHERE),
        ("IP options, cut after them, tagged", dhcp4(tags=[10], options=OPTIONS)[:42], NOWHERE),
        ("IP options, cut in the UDP header", dhcp4(port=69, options=OPTIONS)[:42], NOWHERE),
        ("other port", dhcp4(port=69), EVERYWHERE),
        ("other port v6", dhcp6(port=548), EVERYWHERE),
        # The relay serves Vlan10: its ports have no say in the replies. Those for the switch
        # reach its stack by way of the agent, behind the bridge's own frames.
        ("reply", dhcp4(op=2, port=68), NOWHERE),
        ("reply to a relay", dhcp4(op=2), NOWHERE),
        ("reply to the switch", to_switch + dhcp4(op=2)[6:], NOWHERE),
        ("reply tagged by 802.1ad", ad_tagged(dhcp4(op=2, port=68, tags=[10])), NOWHERE),
        ("advertise tagged by 802.1ad", ad_tagged(dhcp6(2, port=546, tags=[10])), NOWHERE),
        ("reply priority-tagged", dhcp4(op=2, port=68, tags=[0]), NOWHERE),
        ("advertise", dhcp6(2, port=546), NOWHERE),
        ("advertise, hop-by-hop", hop_by_hop(dhcp6(2, port=546)), NOWHERE),
        ("reply to the switch v6", to_switch + dhcp6(7)[6:], NOWHERE),
    ]:
        assert switch.bridged_to(frame) == expected, name

    # Where the relay does not serve the family, the switch's own server has its replies trapped.
    for servers, reply, flag in (("serverIp", lambda: dhcp4(op=2, port=68), "snoopingEnabledV4"),
                                 ("serverIp6", lambda: dhcp6(2, port=546), "snoopingEnabledV6")):
        relay.set({CONFIG: {"intfConfig": {"Vlan10": {servers: None}}}})
        eventually(lambda: switch.bridged_to(reply()) == EVERYWHERE, "replies to be let go")
        relay.set({"dhcpServer/vrf/status": {flag: True}})
        eventually(lambda: switch.bridged_to(reply()) == NOWHERE, "replies to be trapped")
        relay.set({CONFIG: RELAYED, "dhcpServer/vrf/status": None})

    relay.set({"dhcpServer/vrf/status": {"snoopingEnabledV4": True, "snoopingEnabledV6": True}})
    eventually(lambda: switch.bridged_to(dhcp4(op=2, port=68)) == NOWHERE, "replies to be trapped")
    assert switch.bridged_to(dhcp6(2, port=546)) == NOWHERE
    # A Relay-Reply from a port is a server's message too, and no relay serves here.
    assert switch.bridged_to(dhcp6(13)) == NOWHERE

    relay.set({SNOOPING + "dhcp6Config": None, "dhcpServer/vrf/status": None})
    eventually(lambda: switch.bridged_to(dhcp6()) == EVERYWHERE, "DHCPv6 to be let go")
    assert switch.bridged_to(dhcp4()) == NOWHERE


def test_bridging_follows_the_vlans_that_snooping_lists(lab, switch):
    """DHCPv4 snooping bridges Vlan20 alone. Vlan10 relays DHCPv4, and is captured for DHCPv6
    snooping: its requests go to the relay and to no port, and its ports are left the servers'
    messages of the VLANs that no one snoops, as the VLAN's own are taken for the relay."""
    relay = lab.relay(switch.node, {
        CONFIG: RELAYED, SNOOPING + "dhcp6Config": V6,
        SNOOPING + "config": {**V4, "vlan": [20], "snoopingBridgingEnabled": True}})
    switch.wait_until_bridged_to(NOWHERE)
    trap = relay.get(SNOOPING + "trap")
    assert trap["port"] == dict.fromkeys(["Ethernet1", "Ethernet2", "Ethernet3"], "clientMessages")
    assert sorted(trap["serverVlan"]) == [10, 20] and not trap["allServerMessages"]

    # The agent sends a bridged copy before it hands the request to the relay.
    wire = Sniffer(switch.hosts, "eth2")
    received = relay.counters("Vlan10").get("requestsReceived", 0)
    switch.sender.send(dhcp4())
    eventually(lambda: relay.counters("Vlan10").get("requestsReceived", 0) > received,
               "the relay to take the request")
    assert wire.messages(4, "requests") == []

    # Listed, Vlan10 is bridged, marked.
    relay.set({SNOOPING + "config": {"vlan": [10, 20]}})

    def bridged():
        switch.sender.send(dhcp4())
        counts = relay.get(SNOOPING + "status")["vlanStatus"].get("10", {})
        return counts.get("counterIntfStatus", {}).get("Ethernet2", {}).get("requestsForwarded")
    eventually(bridged, "Vlan10's requests to be bridged")
    assert sorted(relay.get(SNOOPING + "trap")["serverVlan"]) == [10, 20]


def test_hand_over_with_flood_restriction_and_kill(lab, switch):
    relay = lab.relay(switch.node, {CONFIG: {**RELAYED, "reqFloodDisableVlan": [10]}})

    def in_force():
        status = relay.get()
        return [status[flag] for flag in ("dhcpReqFloodRestrictRunControl",
                                          "dhcpSnoopingRunControlV4", "dhcpSnoopingRunControlV6")]

    def reported():
        return relay.get(SNOOPING + "hardware/status")["nftables"]["hwDhcpSnoopingEnabled"]

    switch.wait_until_bridged_to({"stack"})
    relay.set(SNOOPED)
    switch.wait_until_bridged_to(NOWHERE)
    assert in_force() == [False, True, True] and reported()

    relay.set({SNOOPING + "config": None, SNOOPING + "dhcp6Config": None})
    switch.wait_until_bridged_to({"stack"})
    assert in_force() == [True, False, False] and not reported()

    relay.set(SNOOPED)
    switch.wait_until_bridged_to(NOWHERE)
    relay.kill()
    switch.wait_until_bridged_to(EVERYWHERE)
    assert "cpu" not in [link["ifname"] for link in switch.node.ip_json("link")]

    relay.state = SNOOPED
    relay.start()
    switch.wait_until_bridged_to(NOWHERE)
    assert in_force() == [False, True, True]


def test_cpu_hands_a_frame_to_the_stack_of_its_vlan_alone(lab, switch):
    lab.relay(switch.node, {SNOOPING + "config": {**V4, "snoopingBridgingEnabled": True}})
    eventually(lambda: "clsact" in switch.node.run("tc", "qdisc").stdout, "the device cpu")
    cpu = switch.node.packet_socket("cpu")
    server = switch.node.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.setsockopt(socket.IPPROTO_IP, 8, 1)  # IP_PKTINFO
    server.bind(("", 6767))

    for tags in ([], [30], [4095], [10, 20]):
        cpu.send(dhcp4(port=6767, tags=tags))
    for vlan in (10, 20, 20, 10):
        frame = dhcp4(port=6767, tags=[vlan])
        cpu.send(frame)
        message, [(_, _, info)], _, _ = server.recvmsg(2000, 64)
        assert frame.endswith(message)
        index = switch.node.ip_json(f"link show Vlan{vlan}")[0]["ifindex"]
        assert struct.unpack_from("i", info) == (index,)
    # A datagram that had also left on a port would be queued in front of this frame.
    last = dhcp4(port=69)
    switch.sender.send(last)
    for seen in iter(lambda: switch.listeners["port"].recv(2000), last):
        assert seen[6:12] != CLIENT_MAC


def test_a_trapped_unicast_to_the_vlans_own_mac_is_delivered(lab, switch):
    switch.node.ip("link set Vlan10 address 02:00:00:00:00:10")
    lab.relay(switch.node, {SNOOPING + "config": {**V4, "snoopingBridgingEnabled": True}})
    eventually(lambda: "clsact" in switch.node.run("tc", "qdisc").stdout, "the device cpu")
    server = switch.node.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("", 67))
    switch.sender.send(bytes.fromhex("020000000010") + dhcp4()[6:])
    assert b"Ethernet1:10" in server.recv(2000)


def test_a_datagram_that_the_kernel_left_unfinished_leaves_whole(lab, switch):
    """The sender's kernel leaves the UDP checksum to the card, and the capture gets it so."""
    lab.relay(switch.node, {SNOOPING + "config": {**V4, "snoopingBridgingEnabled": True}})
    eventually(lambda: switch.bridged_to(dhcp4()) == NOWHERE, "DHCPv4 to be trapped")
    switch.hosts.run("ethtool", "-K", "eth1", "tx", "on")
    sender = switch.hosts.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"eth1")
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sender.bind(("", 68))
    # Another switch's option: the request is bridged as it came.
    theirs = option4(82, option4(2, b"\0\x11" + b"02:00:00:00:00:99"))
    message = dhcp4(extra=theirs)[42:]
    sender.sendto(message, ("255.255.255.255", 67))

    frame = next(seen for seen in iter(lambda: switch.listeners["port"].recv(2000), None)
                 if seen.endswith(message))
    packet = frame[14:]
    udp = packet[packet[0] % 16 * 4:]
    pseudo = packet[12:20] + b"\0\x11" + udp[4:6]
    assert checksum(pseudo + udp + b"\0" * (len(udp) % 2)) == b"\xff\xff"


def test_every_vlan_on_many_ports(lab):
    node = lab.node("switch")
    node.sysctl("net.ipv6.conf.default.disable_ipv6=1")
    ports = [f"Ethernet{number}" for number in range(512)]
    node.ip(*(f"link add {a} type veth peer name {b}" for a, b in zip(ports[::2], ports[1::2])))
    vlans = list(range(1, 4095))
    relay = lab.relay(node, {
        "bridging/vlan/status": {"vlanStatus": {
            vlan: {"vlanPortStatus": ports[vlan % 128::128]} for vlan in vlans}},
        SNOOPING + "config": {**V4, "snoopingBridgingEnabled": True, "vlan": vlans}})
    assert len(relay.get(SNOOPING + "status")["vlanStatus"]) == 4094

    def trapped():
        listing = node.run("nft", "list", "set", "bridge", "dhcp_relay", "snooped_clients4",
                           check=False)
        return listing.stdout.count("Ethernet")
    eventually(lambda: trapped() == 512, "every port to be trapped")
    relay.set({SNOOPING + "config": {"vlan": [7]}})
    eventually(lambda: trapped() == 4, "the ports of one VLAN to be trapped")
