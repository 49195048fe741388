"""What the bridges' trap cannot judge it takes for the agent, or drops: stacks of tags, tags of
VLANs that a port does not carry, IP options behind tags, and what would leave by a captured
port."""

import collections
import random
import re
import struct

import pytest
from frames import (CLIENT_MAC, Sniffer, checksum, dhcp4, dhcp6, ethernet, fragments4, hop_by_hop,
                    option4, serials)
from lab import CONFIG, eventually
from peers import Dhclient, Udhcpc, kea4, kea6
from test_snooping import (BRIDGE_MAC, RELAYING, SNOOPING, Rogue, SnoopedCampus, frames_from,
                           marks)

TO_SWITCH = bytes.fromhex(BRIDGE_MAC.replace(":", ""))
OPTIONS = b"\x01\x01\x01\x00"  # Two no-ops and the end of the list.
SHORT_LEASES4 = {"valid-lifetime": 8, "renew-timer": 2, "rebind-timer": 6}
SHORT_LEASES6 = {"valid-lifetime": 8, "preferred-lifetime": 6, "renew-timer": 2,
                 "rebind-timer": 4}


@pytest.fixture
def campus(lab):
    """Where it exists, the bridges' own netfilter would drop malformed packets before the trap is
    asked, but only those without tags: it is off, so that the trap is asked."""
    campus = SnoopedCampus(lab)
    campus.switch.run("sysctl", "-qew", "net.bridge.bridge-nf-call-iptables=0",
                      "net.bridge.bridge-nf-call-ip6tables=0")
    return campus


class StackedRogue(Rogue):
    TAGS = {**Rogue.TAGS, "three priority tags": [0, 0, 0], "VLAN 1": [1], "VLAN 30": [30],
            "VLAN 4095": [4095], "802.1ad VLAN 30": [(0x88a8, 30)]}


def drops(campus, family):
    """The count of each direction's drops, and whether anything was forwarded."""
    counters = campus.counters(family)
    forwarded = any("Forwarded" in name for name in counters)
    return tuple(sum(count for name, count in counters.items()
                     if name.startswith(direction + "Drop"))
                 for direction in ("requests", "responses")) + (forwarded,)


def nftables_drops(switch):
    """What the trap has counted: the frames that would have left by a captured port."""
    listing = switch.run("nft", "list", "table", "bridge", "dhcp_relay").stdout
    return sum(int(count) for count in re.findall(r"counter packets (\d+)", listing))


def cut(frame, tags, length):
    """A frame that ends `length` bytes into its IP packet, behind `tags` tags."""
    return frame[:14 + 4 * tags + length]


def numbered(frame, tags, number):
    """The frame with `number` in its IPv4 identification, or in its IPv6 flow label, so that a
    receiver can tell it from another with the same headers."""
    at = 14 + 4 * tags
    frame = bytearray(frame)
    if frame[at] >> 4 == 6:
        frame[at + 2:at + 4] = struct.pack("!H", number)
        return bytes(frame)
    frame[at + 4:at + 6] = struct.pack("!H", number)
    end = at + frame[at] % 16 * 4
    frame[at + 10:at + 12] = checksum(bytes(frame[at:at + 10] + b"\0\0" + frame[at + 12:end]))
    return bytes(frame)


def unreadable(tags, number=0):
    """Frames of each family whose UDP header the kernel cannot find behind `tags`: IPv4 with
    options, and IPv6 behind a Hop-by-Hop header, cut inside the IP header, right after it, or
    inside the UDP header; and IPv6 whose Hop-by-Hop header runs past the frame, into another
    header. Each with its family."""
    count = len(tags)
    request4 = numbered(dhcp4(tags=tags, options=OPTIONS), count, number)
    request6 = numbered(hop_by_hop(dhcp6(tags=tags), count), count, number)
    broken, at = bytearray(request6), 14 + 4 * count + 40
    broken[at:at + 2] = bytes([60, 200])
    return ([(4, cut(request4, count, length)) for length in (22, 24, 28)] +
            [(6, cut(request6, count, length)) for length in (44, 48, 52)] + [(6, bytes(broken))])


def test_frames_that_the_trap_cannot_judge_reach_nobody(campus):
    """Requests and server messages, to the clients and to the switch, behind stacks of priority
    tags, more tags than the trap looks through, and IP options behind tags that the kernel does not
    read; and, untagged or behind one tag that the kernel reads, packets whose UDP header the kernel
    cannot find: each is counted once, as dropped, and none reaches the client, the server or the
    switch's own stack."""
    campus.snoop(RELAYING, 4, 6)
    at_server = Sniffer(campus.server, "eth0")
    at_client = frames_from(campus.client, "eth0", CLIENT_MAC)
    at_stack = frames_from(campus.switch, "Vlan10", CLIENT_MAC)
    forger = campus.neighbour.packet_socket("eth0")
    forged = marks(b"Ethernet1:10") + option4(12, b"rogue")
    stacks = [
        ([0, 0, 0], b""), ([0, 0], b""), ([0, 10, 0], b""), ([10] * 5, b""), ([0] * 7, b""),
        ([(0x9100, 10)], OPTIONS), ([(0x9100, 0)], OPTIONS), ([10, (0x88a8, 10)], OPTIONS),
    ]
    sent = {4: [0, 0], 6: [0, 0]}
    for tags, options in stacks:
        for frame in (dhcp4(tags=tags, options=options, extra=forged),
                      dhcp4(op=2, port=68, tags=tags, options=options, extra=forged),
                      dhcp4(op=2, port=68, tags=tags, options=options,
                            to=(TO_SWITCH, "192.0.2.77"), source="192.0.2.66")):
            forger.send(frame)
        sent[4] = [sent[4][0] + 1, sent[4][1] + 2]
        if options:
            continue  # IPv6 has no such options.
        for frame in (dhcp6(1, tags=tags), dhcp6(7, port=546, tags=tags),
                      dhcp6(7, port=546, tags=tags, to=(TO_SWITCH, "2001:db8:a::77"))):
            forger.send(frame)
        sent[6] = [sent[6][0] + 1, sent[6][1] + 2]
    # Without its UDP header a packet is nobody's message: it is counted as an unparsable request.
    for tags in ([], [10], [0], [(0x88a8, 10)]):
        for family, frame in unreadable(tags):
            forger.send(frame)
            sent[family][0] += 1

    for family in (4, 6):
        expected = (*sent[family], False)
        eventually(lambda: drops(campus, family) == expected, f"{expected} dropped")
    assert not at_server.messages(4, "requests") and not at_server.messages(6, "requests")
    assert at_client() == [] and at_stack() == []


def arp(tags):
    return ethernet(b"\xff" * 6, 0x0806, tags, bytes(28))


@pytest.mark.parametrize("families", [(4, 6), (4,), (6,)])
def test_a_frame_with_more_tags_than_the_trap_reads_is_counted_once(campus, families):
    """Five tags or more, whatever stands behind them and whichever tag the kernel takes off: the
    trap drops each frame, and one family counts it, that of the packet behind the tags where both
    snoop the port, DHCPv4 for any other packet."""
    state = {CONFIG: RELAYING[CONFIG]}
    for family in families:
        name = "config" if family == 4 else "dhcp6Config"
        state[SNOOPING + name] = RELAYING[SNOOPING + name]
    campus.snoop(state, *families)
    at_client = frames_from(campus.client, "eth0", CLIENT_MAC)
    forger = campus.neighbour.packet_socket("eth0")
    frames = [(4, dhcp4(tags=[0] * 7)), (4, dhcp4(port=9, tags=[10] * 5)), (4, arp([10] * 5)),
              (4, arp([(0x9100, 10)] + [10] * 4)), (6, dhcp6(tags=[(0x9100, 10)] + [10] * 4)),
              (6, dhcp6(7, port=546, tags=[(0x88a8, 10)] + [0] * 5))]
    for _, frame in frames:
        forger.send(frame)

    def counted(family):
        return sum(drops(campus, family)[:2])
    expected = {family: sum(1 for owner, _ in frames if owner == family or len(families) == 1)
                for family in families}
    eventually(lambda: {family: counted(family) for family in families} == expected,
               f"{expected} counted")
    assert at_client() == []


def test_what_the_agent_reads_is_still_relayed(campus):
    """A request behind one tag that the agent reads, of priority only or of the port's own VLAN,
    of any of the three types, is relayed marked."""
    campus.snoop(RELAYING, 4, 6)
    at_server = Sniffer(campus.server, "eth0")
    sender = campus.neighbour.packet_socket("eth0")
    stacks = [[0], [(0x88a8, 0)], [(0x9100, 0)], [10], [(0x9100, 10)]]
    for tags in stacks:
        sender.send(dhcp4(tags=tags, options=OPTIONS))
        sender.send(dhcp6(tags=tags))
    for family in (4, 6):
        relayed = eventually(lambda: len(at_server.messages(family, "requests")) == len(stacks) and
                             at_server.messages(family, "requests"), "each request")
        assert all(b"Ethernet2:10" in message for message in relayed)


def test_a_rogue_behind_a_stack_of_priority_tags_leases_nothing(campus):
    """Linux takes off every priority tag: a rogue's answers behind three of them, to the client
    and, as the client renews, to the switch at the client's address."""
    kea4(campus.server, **SHORT_LEASES4)
    kea6(campus.server, **SHORT_LEASES6)
    campus.snoop(RELAYING, 4, 6)
    framings = ["three priority tags", "to the switch three priority tags"]
    rogue = StackedRogue(campus.neighbour, "eth0", campus.client, framings)
    at_client = Sniffer(campus.client, "eth0")

    udhcpc = Udhcpc(campus.client)
    assert udhcpc.lease()["ip"].startswith("192.0.2.1")
    assert udhcpc.wait_for("renew")["serverid"] == campus.SERVER
    udhcpc.process.kill()
    dhclient = Dhclient(campus.client, "-6")
    assert dhclient.lease().startswith("2001:db8:a::1")
    assert dhclient.wait_for("RENEW6")["new_ip6_address"].startswith("2001:db8:a::1")
    dhclient.stop()

    for family, address in ((4, Rogue.ADDRESS), (6, Rogue.ADDRESS6)):
        assert rogue.count(family, *framings[1:]) > 0
        assert not any(address in reply for reply in at_client.messages(family, "replies"))
        eventually(lambda: campus.counters(family).get("responsesDropVlanIdErr") ==
                   rogue.count(family, *framings), "each of the rogue's frames to be counted")


def test_a_tag_that_its_port_does_not_carry_is_refused(lab, campus):
    """A rogue on an access port of Vlan10 and one on a trunk that carries Vlan10 alone answer in
    VLANs that neither carries, and in none (4095)."""
    kea4(campus.server)
    kea6(campus.server)
    trunk = lab.node("trunk")
    lab.link(trunk, "eth0", campus.switch, "Ethernet3")
    campus.switch.ip("link set Ethernet3 master Vlan10")
    campus.snoop({**RELAYING, "bridging/config": {"switchIntfConfig": {
        "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 10}}}}, 4, 6)
    framings = ["VLAN 1", "VLAN 30", "VLAN 4095", "802.1ad VLAN 30"]
    rogues = [StackedRogue(node, "eth0", campus.client, framings)
              for node in (campus.neighbour, trunk)]
    at_client = Sniffer(campus.client, "eth0")

    assert Udhcpc(campus.client).lease()["ip"].startswith("192.0.2.1")
    dhclient = Dhclient(campus.client, "-6")
    assert dhclient.lease().startswith("2001:db8:a::1")
    dhclient.stop()

    for family, address in ((4, Rogue.ADDRESS), (6, Rogue.ADDRESS6)):
        assert not any(address in reply for reply in at_client.messages(family, "replies"))
        eventually(lambda: campus.counters(family).get("responsesDropVlanIdErr") ==
                   sum(rogue.count(family, *framings) for rogue in rogues) > 0,
                   "each of the rogues' frames to be counted")


def test_a_port_outside_the_capture_cannot_answer_across_a_trunk(lab, campus):
    """Ethernet3 is a trunk of Vlan20's bridge that carries Vlan10 too; Ethernet4, an access port of
    Vlan20, is neither served nor snooped. A rogue there answers the client behind the trunk in
    Vlan10: the bridge would pass its answers on to the trunk."""
    client, rogue = lab.node("trunk-client"), lab.node("rogue")
    lab.link(client, "eth0", campus.switch, "Ethernet3")
    lab.link(rogue, "eth0", campus.switch, "Ethernet4")
    campus.switch.bridge("Vlan20", ["Ethernet3", "Ethernet4"])
    campus.snoop({**RELAYING,
                  "bridging/config": {"switchIntfConfig": {
                      "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 20}}},
                  "bridging/vlan/status": {"vlanStatus": {
                      "10": {"vlanPortStatus": ["Ethernet1", "Ethernet2", "Ethernet3"]},
                      "20": {"vlanPortStatus": ["Ethernet3", "Ethernet4"]}}}}, 4, 6)
    rogue = Rogue(rogue, "eth0", client, ["tagged"])
    at_client = Sniffer(client, "eth0")

    clients = [Dhclient(client, "-4"), Dhclient(client, "-6")]
    eventually(lambda: rogue.count(4, "tagged") >= 3 and rogue.count(6, "tagged") >= 3,
               "the rogue's answers")
    for each in clients:
        each.stop()
    assert not at_client.messages(4, "replies") and not at_client.messages(6, "replies")
    assert not clients[0].events("BOUND") and not clients[1].events("BOUND6")
    eventually(lambda: nftables_drops(campus.switch) == sum(rogue.sent[family]["tagged"]
                                                             for family in (4, 6)),
               "the trap to count each of the rogue's answers")


TAG_TYPES = (b"\x81\x00", b"\x88\xa8", b"\x91\x00")
PORTS = {4: (67, 68), 6: (546, 547)}
OUTGOING = 4


def dhcp_message(frame):
    """The family and DHCP message that a receiver could find behind any stack of tags, if there
    is one; or "cut" and the IP packet, if a UDP packet, or a chain of IPv6 headers, ends before
    its UDP header does."""
    at = 12
    while frame[at:at + 2] in TAG_TYPES:
        at += 4
    kind, at = frame[at:at + 2], at + 2
    packet = frame[at:]
    if kind == b"\x08\x00" and len(frame) >= at + 20:
        if frame[at + 9] != 17 or int.from_bytes(frame[at + 6:at + 8], "big") & 0x1fff:
            return None
        udp, family = frame[at + frame[at] % 16 * 4:], 4
    elif kind == b"\x86\xdd" and len(frame) >= at + 40:
        header, at = frame[at + 6], at + 40
        while header in (0, 43, 44, 51, 60) and len(frame) >= at + 8:
            if header == 44 and int.from_bytes(frame[at + 2:at + 4], "big") & 0xfff8:
                return None
            length = 8 if header == 44 else (frame[at + 1] + 2) * 4 if header == 51 else \
                (frame[at + 1] + 1) * 8
            header, at = frame[at], at + length
        if header in (0, 43, 44, 51, 60):
            return "cut", packet
        if header != 17:
            return None
        udp, family = frame[at:], 6
    else:
        return None
    if len(udp) < 8:
        return "cut", packet
    if len(udp) < 12 or int.from_bytes(udp[2:4], "big") not in PORTS[family]:
        return None
    return family, udp[8:]


class Observer:
    """The DHCP messages that a device receives, behind whatever tags."""

    def __init__(self, node, device):
        self._socket = node.packet_socket(device)
        self._socket.setblocking(False)
        self.seen = []

    def read(self):
        while True:
            try:
                frame, address = self._socket.recvfrom(65600)
            except BlockingIOError:
                return self.seen
            found = dhcp_message(frame) if address[2] != OUTGOING else None
            if found:
                self.seen.append(found)


def transaction(family, message):
    """The bytes that name a message's transaction, inside a relay's message too; a packet that is
    cut short is its own name."""
    if family == "cut":
        return family, message
    if family == 4:
        return 4, message[4:8]
    at = 34 if message[0] in (12, 13) else None
    while at is not None and at + 4 <= len(message):
        code, length = struct.unpack_from("!HH", message, at)
        if code == 9:
            return 6, message[at + 4 + 1:at + 4 + 4]
        at += 4 + length
    return 6, message[1:4]


def random_framing(rng):
    """A message of either family, a client's or a server's, behind 0 to 4 tags of each type with
    any VLAN numbers, with IP options or IPv6 extension headers, or fragmented; or a packet whose
    UDP header the kernel cannot find, mostly behind no tag or one."""
    tags = [(kind, rng.choice((0, 0, 1, 10, 10, 20, 30, 4095, rng.randrange(4096))))
            for kind in (0x8100, 0x88a8, 0x9100) for _ in range(rng.choice((0, 0, 0, 1, 1, 2, 4)))]
    rng.shuffle(tags)
    if rng.random() < 0.1:
        tags = tags[:rng.choice((0, 1, 1, len(tags)))]
        _, frame = rng.choice(unreadable(tags, next(serials) & 0xffff))
        return transaction("cut", frame[14 + 4 * len(tags):]), [frame]
    destination = rng.choice(((b"\xff" * 6, "255.255.255.255", "ff02::1:2"),
                              (TO_SWITCH, "192.0.2.77", "2001:db8:a::77"),
                              (CLIENT_MAC, "192.0.2.100", "fe80::2")))
    if rng.random() < 0.5:
        op = rng.choice((1, 2))
        options = b"" if rng.random() < 0.6 else rng.choice((OPTIONS, b"\x01" * 8))
        frame = dhcp4(op=op, port=67 if op == 1 else rng.choice((67, 68)), tags=tags,
                      options=options, to=destination[:2],
                      source="0.0.0.0" if op == 1 else "192.0.2.66", extra=marks(b"Ethernet1:10")
                      if rng.random() < 0.3 else b"")
        message = frame[14 + 4 * len(tags) + 20 + len(options) + 8:]
        if not options and rng.random() < 0.2:
            # The first fragment alone: a later one is of use to nobody.
            first = fragments4(frame, rng.choice((8, 16, 64)), len(tags))[0]
            return transaction(4, message), [first]
        return transaction(4, message), [frame]
    kind = rng.choice((1, 3, 2, 7, 10, 13))
    frame = dhcp6(kind, port=547 if kind in (1, 3) else rng.choice((546, 547)), tags=tags,
                  to=(destination[0], destination[2]))
    message = frame[14 + 4 * len(tags) + 48:]
    return transaction(6, message), [hop_by_hop(frame, len(tags)) if rng.random() < 0.25 else frame]


def test_no_framing_passes_unjudged(lab, campus):
    """Thousands of random framings from an access and a trunk port of Vlan10, which the relay
    serves and snooping takes, from a trunk of Vlan20 that carries Vlan10 too, and from an access
    port of Vlan20, which is neither served nor snooped. Nothing that snooping must judge reaches a
    port, the switch's stack or the server, unless the agent passed it on, marked with the port
    that it came from; Vlan20's own messages still go where the bridge takes them."""
    names = {"trunk": "Ethernet3", "outsider": "Ethernet4", "far-trunk": "Ethernet5"}
    nodes = {"client": campus.client, "neighbour": campus.neighbour}
    ports = {"neighbour": "Ethernet2"}
    for name, port in names.items():
        nodes[name], ports[name] = lab.node(name), port
        lab.link(nodes[name], "eth0", campus.switch, port)
    campus.switch.ip("link set Ethernet3 master Vlan10")
    campus.switch.bridge("Vlan20", ["Ethernet4", "Ethernet5"])
    campus.snoop({**RELAYING,
                  "bridging/config": {"switchIntfConfig": {
                      "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 1},
                      "Ethernet5": {"switchportMode": "trunk", "nativeVlan": 20}}},
                  "bridging/vlan/status": {"vlanStatus": {
                      "10": {"vlanPortStatus": ["Ethernet1", "Ethernet2", "Ethernet3",
                                                "Ethernet5"]},
                      "20": {"vlanPortStatus": ["Ethernet4", "Ethernet5"]}}}}, 4, 6)
    observers = {name: Observer(node, "eth0") for name, node in nodes.items()}
    observers.update(Vlan10=Observer(campus.switch, "Vlan10"),
                     Vlan20=Observer(campus.switch, "Vlan20"),
                     server=Observer(campus.server, "eth0"))
    senders = {name: nodes[name].packet_socket("eth0") for name in ports}

    rng, sent = random.Random(7), {}
    for count in range(3000):
        sender = rng.choice(list(senders))
        key, frames = random_framing(rng)
        sent[key] = (sender, frames[0][12:12 + 4 * 5])
        for frame in frames:
            senders[sender].send(frame)
        if count % 100 == 99:
            for observer in observers.values():
                observer.read()
    # The last of each road: a request that the relay takes, and a server's message in Vlan20.
    request, offer = dhcp4(), dhcp4(op=2, port=68)
    senders["neighbour"].send(request)
    senders["outsider"].send(offer)
    for observer, frame in (("server", request), ("far-trunk", offer)):
        eventually(lambda: (4, frame[46:50]) in (transaction(*found)
                                                 for found in observers[observer].read()),
                   f"the last frame at {observer}")

    def vlan20(sender, framing):
        """Whether a frame is plainly of Vlan20 on either of its ports: untagged, priority-tagged or
        tagged 20, by a tag that the kernel reads, or that the agent reads on a captured port."""
        outer, inner = framing[:2], framing[4:6]
        vlan = int.from_bytes(framing[2:4], "big") & 0xfff
        readers = TAG_TYPES if sender == "far-trunk" else TAG_TYPES[:2]
        return outer not in TAG_TYPES or (outer in readers and vlan in (0, 20) and
                                          inner not in TAG_TYPES)

    breaches = []
    for name, observer in observers.items():
        for family, message in observer.read():
            if (who := sent.get(transaction(family, message))) is None:
                continue
            sender, framing = who
            port = ports[sender]
            if name in ("server", "Vlan10"):
                allowed = f"{port}:10".encode() in message
            elif name in ("outsider", "far-trunk", "Vlan20"):
                # What comes in by a port that is not captured, and goes to the stack, is not
                # snooping's to judge.
                allowed = sender in ("outsider", "far-trunk") and vlan20(sender, framing) or (
                    name == "Vlan20" and sender == "outsider")
            else:
                allowed = False
            if not allowed:
                breaches.append((sender, framing, name, message))
    assert not breaches, (collections.Counter((sender, framing[:4].hex(), name, message[0])
                                              for sender, framing, name, message in breaches),
                          [(s, f.hex(), n) for s, f, n, _ in breaches[:12]])


def test_a_port_outside_the_capture_cannot_reach_a_captured_one_in_its_bridge(lab, campus):
    """Ethernet3 is in Vlan10's bridge, but not in Vlan10 by the document, so it is not captured:
    neither its requests nor its answers, untagged or tagged, may leave by a captured port."""
    outsider = lab.node("outsider")
    lab.link(outsider, "eth0", campus.switch, "Ethernet3")
    campus.switch.ip("link set Ethernet3 master Vlan10")
    campus.snoop({**RELAYING, "bridging/vlan/status": {"vlanStatus": {
        "10": {"vlanPortStatus": ["Ethernet1", "Ethernet2"]}}}}, 4, 6)
    at_client = frames_from(campus.client, "eth0", CLIENT_MAC)
    sender = outsider.packet_socket("eth0")
    frames = [dhcp4(), dhcp4(tags=[10]), dhcp4(op=2, port=68), dhcp4(op=2, port=68, tags=[0]),
              dhcp6(), dhcp6(tags=[10]), dhcp6(7, port=546), dhcp6(2, port=546, tags=[10])]
    for frame in frames:
        sender.send(frame)
    # Each is dropped as it would leave by Ethernet1, and by Ethernet2.
    eventually(lambda: nftables_drops(campus.switch) == 2 * len(frames), "each frame counted")
    assert at_client() == []
