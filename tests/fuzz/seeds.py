#!/usr/bin/env python3
"""Writes the seeds of each fuzz target into corpus/<target>/seed-<name>: well-formed messages, and
the classic faults. Switch.h describes the records of the packet targets; the roads here are in
the order in which each target lists them."""

import ipaddress
import json
import pathlib
import struct

HERE = pathlib.Path(__file__).parent
ROADS = {
    "dhcp4": ["clientV4", "serverV4", "serverEcho", "clock"],
    "dhcp6": ["clientV6", "serverV6", "clientFrame", "serverEcho", "clock"],
    "snooping": ["accessPort", "trunkPort", "wrappedPort", "serverV4", "serverV6", "serverEcho",
                 "clock"],
    "vxlan": ["vxlanFrame", "wrappedVxlan", "serverV4", "serverV6", "serverEcho", "clock"],
}


def record(target, road, payload):
    return bytes([ROADS[target].index(road)]) + struct.pack(">H", len(payload)) + payload


def ip4(text):
    return ipaddress.IPv4Address(text).packed


def ip6(text):
    return ipaddress.IPv6Address(text).packed


# DHCPv4

def tlv(code, value):
    return bytes([code, len(value)]) + value


def bootp(op=1, hops=0, giaddr="0.0.0.0", yiaddr="0.0.0.0", sname=b"", file=b"",
          options=tlv(53, b"\x01") + b"\xff"):
    header = bytes([op, 1, 6, hops]) + b"\x00\x00\x00\x07" + bytes(8) + ip4(yiaddr) + bytes(4)
    header += ip4(giaddr) + bytes.fromhex("020000000c01") + bytes(10)
    return header + sname.ljust(64, b"\0") + file.ljust(128, b"\0") + b"\x63\x82\x53\x63" + options


def agent_info(circuit=b"Vlan20", *more):
    return tlv(82, tlv(1, circuit) + b"".join(more))


# DHCPv6

def opt6(code, data):
    return struct.pack(">HH", code, len(data)) + data


def message6(kind, *options):
    return bytes([kind, 1, 2, 3]) + b"".join(options)


def relay6(kind, hops, link, peer, *options):
    return bytes([kind, hops]) + ip6(link) + ip6(peer) + b"".join(options)


def interface_id(intf=b"Vlan20", vrf=b"default", endpoint=b""):
    return opt6(18, bytes([1, len(intf)]) + intf + bytes([2, len(vrf)]) + vrf + endpoint)


CLIENT_ID = opt6(1, bytes.fromhex("00030001020000000cc1"))
IA_NA = opt6(3, bytes(12) + opt6(5, ip6("2001:db8:b::100") + struct.pack(">II", 3600, 3600)))
IA_PD = opt6(25, bytes(4) + struct.pack(">II", 1800, 2880) +
             opt6(26, struct.pack(">IIB", 3600, 3600, 56) + ip6("2001:db8:100::")))


def udp_frame(payload, v6, src_port, dst_port, tags=()):
    """An Ethernet frame from the client 02:00:00:00:00:c1; checksums are left zero."""
    if v6:
        udp = struct.pack(">HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
        ip = struct.pack(">IHBB", 6 << 28, len(udp), 17, 1) + ip6("fe80::c1") + ip6("ff02::1:2")
        eth_type, dst = 0x86DD, bytes.fromhex("333300010002")
    else:
        udp = struct.pack(">HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
        ip = struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0)
        ip += ip4("0.0.0.0") + ip4("255.255.255.255")
        ip = ip[:10] + struct.pack(">H", checksum(ip)) + ip[12:]
        eth_type, dst = 0x0800, b"\xff" * 6
    frame = dst + bytes.fromhex("0200000000c1")
    for tag in tags:
        frame += struct.pack(">HH", 0x8100, tag)
    return frame + struct.pack(">H", eth_type) + ip + udp


def checksum(data):
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def vxlan_frame(inner, vni=5020, outer_dst="192.0.2.1"):
    payload = struct.pack(">II", 0x08000000, vni << 8) + inner
    udp = struct.pack(">HHHH", 50000, 4789, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0)
    ip += ip4("192.0.2.7") + ip4(outer_dst)
    ip = ip[:10] + struct.pack(">H", checksum(ip)) + ip[12:]
    # As the host hands a trapped frame over: behind the addresses, a tag of the type 0x1045.
    trap = struct.pack(">HH", 0x1045, 0)
    return bytes.fromhex("020000000009") + bytes.fromhex("020000000077") + trap + b"\x08\x00" + ip + udp


# The attacker target's tables, by the index that a step gives.
SOURCES4 = ["0.0.0.0", "10.0.0.5", "10.0.1.5", "10.0.0.1", "10.0.1.1", "192.0.2.2", "198.51.100.2",
            "10.9.9.9", "192.0.2.7", "10.0.2.1"]
SOURCES6 = ["fe80::c1", "fe80::66", "fe80::a", "2001:db8:f::2", "2001:db8:e::2", "2001:db8:b::5",
            "2001:db8:a::5", "::", "fe80::b", "2001:db8:f::1"]
DESTINATIONS = ["255.255.255.255", "10.0.0.1", "10.0.1.1", "10.0.2.1", "10.0.0.255", "10.0.1.255",
                "10.0.2.255", "192.0.2.1", "192.0.2.2", "ff02::1:2", "fe80::a", "fe80::b",
                "2001:db8:a::1", "2001:db8:b::1", "ff05::1:3", "2001:db8:f::2"]
OUTER_SOURCES = ["192.0.2.7", "10.0.0.5", "192.0.2.2", "0.0.0.0"]
OUTER_DESTINATIONS = ["192.0.2.1", "192.0.2.100", "10.0.0.1", "239.1.1.1", "192.0.2.99"]
VNIS = [5020, 5010, 7]
TO_SWITCH4 = ["10.0.0.5", "10.0.0.1", "10.0.1.1", "192.0.2.1", "198.51.100.1", "10.0.0.255"]
TO_SWITCH6 = ["2001:db8:a::5", "2001:db8:a::1", "fe80::a", "fe80::c1", "2001:db8:f::1",
              "2001:db8:e::1"]
PORTS = ["Ethernet1", "Ethernet3", "Vlan10", "Vlan20"]
FRAMINGS = ["plain", "options", "first-fragment", "later-fragment"]


def step(road, where, who, payload):
    return bytes([road, where, who]) + struct.pack(">H", len(payload)) + payload


def source(text):
    table = SOURCES6 if ":" in text else SOURCES4
    return table.index(text)


def udp(vlan, dst, src, payload, client_port=False):
    """A datagram to the relay's sockets on Vlan10 or Vlan20."""
    where = (1 if vlan == 20 else 0) | DESTINATIONS.index(dst) << 1 | (0x80 if client_port else 0)
    return step(0, where, source(src), payload)


def port_frame(port, payload, v6=False, src=None, from_server=False, tagged=False,
               framing="plain", raw=False, to_switch=None):
    """A frame on a port or a VLAN's device: `payload` as it is, or in a UDP frame made here, to
    the switch's MAC and the address `to_switch` if that is given."""
    where = PORTS.index(port) | (0 if raw else 4) | (8 if v6 else 0) | (0x10 if tagged else 0)
    where |= FRAMINGS.index(framing) << 5
    if to_switch:
        where |= 0x80
        payload = bytes([(TO_SWITCH6 if v6 else TO_SWITCH4).index(to_switch)]) + payload
    who = source(src or ("fe80::c1" if v6 else "0.0.0.0")) | (0x80 if from_server else 0)
    return step(1, where, who, payload)


def tunnelled(payload, v6=False, src=None, outer_src="192.0.2.7", outer_dst="192.0.2.1",
              vni=5020, from_server=False):
    where = 1 | (2 if v6 else 0) | OUTER_DESTINATIONS.index(outer_dst) << 2 | VNIS.index(vni) << 5
    who = OUTER_SOURCES.index(outer_src) | source(src or ("fe80::c1" if v6 else "0.0.0.0")) << 2
    return step(2, where, who | (0x80 if from_server else 0), payload)


def answer(options):
    return step(3, 0, 0, options)


def later(seconds):
    return step(4, 0, 0, bytes([seconds]))


def agent_option(on):
    return step(5, 1 if on else 0, 0, b"")


def attacker_seeds(discover, request, offer, ack, solicit, request6, reply6):
    """Inputs that reach the handlers an attacker aims at, and that a sound switch refuses."""
    advertise = message6(2, CLIENT_ID, opt6(2, bytes.fromhex("000100011c39cf88080027fe8f95")),
                         IA_NA, IA_PD)
    release6 = message6(8, CLIENT_ID, opt6(2, bytes.fromhex("000100011c39cf88080027fe8f95")),
                        IA_PD)
    relay_reply = relay6(13, 0, "2001:db8:a::1", "fe80::c1", opt6(9, reply6),
                         interface_id(b"Vlan10"))
    # A client that is served in each family, through the socket, snooping and the tunnel.
    yield "served4", (udp(20, "255.255.255.255", "0.0.0.0", discover) + answer(offer) +
                      udp(20, "255.255.255.255", "0.0.0.0", request) + answer(ack))
    # The relay learns a DHCPv6 client's link-layer address from its frame.
    def client6(message):
        return port_frame("Vlan20", message, v6=True) + udp(20, "ff02::1:2", "fe80::c1", message)

    yield "served6", (client6(solicit) + answer(advertise) + client6(request6) + answer(reply6) +
                      later(30) + client6(release6) +
                      answer(message6(7, CLIENT_ID)))
    yield "snooped", (port_frame("Ethernet1", discover) + answer(offer) +
                      port_frame("Ethernet1", solicit, v6=True) + answer(advertise) +
                      port_frame("Ethernet3", discover, tagged=True) + answer(ack))
    yield "tunnelled", (tunnelled(discover) + answer(offer) +
                        tunnelled(solicit, v6=True) + answer(reply6))
    # Server messages from where no server is.
    yield "relay-reply-with-prefix", udp(10, "ff02::1:2", "fe80::66", relay_reply)
    yield "relay-reply-in-tunnel", tunnelled(relay_reply, v6=True, from_server=True)
    yield "bootreply-for-another-agent", udp(20, "10.0.1.1", "192.0.2.2", bootp(
        op=2, giaddr="10.9.9.9", options=offer + agent_info(b"Vlan20") + b"\xff"))
    yield "bootreply-without-giaddr", udp(10, "10.0.0.1", "10.0.0.5", bootp(op=2, options=offer + b"\xff"))
    # Option 82 that a client put in: circuit and remote id, link selection (5), vendor (9),
    # server id override (11).
    steering = agent_info(b"Vlan20", tlv(5, ip4("10.0.2.0")), tlv(9, bytes(4) + b"\x04" + tlv(1, b"x")),
                          tlv(11, ip4("10.0.2.1")))
    yield "client-option-82", (udp(20, "255.255.255.255", "0.0.0.0",
                                   bootp(options=tlv(53, b"\x01") + steering + b"\xff")) + answer(offer))
    yield "client-option-82-alone", (agent_option(False) +
                                     udp(20, "255.255.255.255", "0.0.0.0",
                                         bootp(options=tlv(53, b"\x01") + steering + b"\xff")) +
                                     answer(offer) + agent_option(True))
    yield "snooped-option-82", port_frame("Ethernet1", bootp(options=tlv(53, b"\x01") + steering + b"\xff"))
    # Another relay agent's request, to a server.
    yield "foreign-giaddr", udp(10, "192.0.2.2", "10.9.9.9", bootp(giaddr="10.9.9.9", hops=1))
    # A client's request to the broadcast address of another VLAN's subnet.
    yield "directed-broadcast", udp(10, "10.0.1.255", "0.0.0.0", discover) + answer(offer)
    # Framings that the trap must take whole: fragments, IPv4 options, IPv6 extension headers.
    yield "fragments", b"".join(port_frame("Ethernet1", message, v6=v6, framing=framing)
                                for v6, message in ((False, discover), (True, solicit))
                                for framing in FRAMINGS[1:])
    # Server messages from ports of Vlan10, where the relay serves: tagged on the trunk, and to the
    # switch's MAC, for a client or the switch's own client.
    offer10 = bootp(op=2, yiaddr="10.0.0.66", options=offer + b"\xff")
    ack10 = bootp(op=2, yiaddr="10.0.0.66", options=ack + b"\xff")
    yield "trunk-tagged-offer", port_frame("Ethernet3", offer10, from_server=True, tagged=True)
    yield "trunk-tagged-advertise", port_frame("Ethernet3", advertise, v6=True, from_server=True,
                                               tagged=True)
    yield "trunk-tagged-advertise-hop-by-hop", port_frame(
        "Ethernet3", advertise, v6=True, from_server=True, tagged=True, framing="options")
    yield "ack-to-switch-for-client", port_frame("Ethernet1", ack10, from_server=True,
                                                 to_switch="10.0.0.5")
    yield "ack-to-switch-for-own-client", port_frame("Ethernet1", ack10, from_server=True,
                                                     to_switch="10.0.0.1")
    yield "reply-to-switch-for-client", port_frame("Ethernet1", reply6, v6=True, from_server=True,
                                                   to_switch="2001:db8:a::5")
    yield "relay-forward-from-port", port_frame("Ethernet1", relay6(12, 0, "::", "fe80::c1", opt6(9, solicit)), v6=True)


# Route messages

def nl_attr(kind, data):
    attribute = struct.pack("=HH", 4 + len(data), kind) + data
    return attribute + bytes(-len(attribute) % 4)


def nl_message(kind, header, *attributes, seq=0):
    body = header + bytes(-len(header) % 4) + b"".join(attributes)
    return struct.pack("=IHHII", 16 + len(body), kind, 0, seq, 0) + body


def rtmsg(family=2, dst_len=0, protocol=0, kind=1, table=254):
    return struct.pack("=BBBBBBBBI", family, dst_len, 0, 0, table, protocol, 0, kind, 0)


def datagram(*messages, answers=False, foreign=False):
    data = b"".join(messages)
    return bytes([len(data) // 4, int(answers) | int(foreign) << 1]) + data


def netlink_seeds():
    """Answers to the agent's questions, notices, and what the host's mirrors read."""
    new_route, del_route, new_link, new_addr, del_addr = 24, 25, 16, 20, 21
    new_rule, new_nexthop, error = 32, 104, 2
    oif = lambda index: nl_attr(4, struct.pack("=I", index))
    route = nl_message(new_route, rtmsg(dst_len=24), nl_attr(1, ip4("198.51.100.0")), oif(2))
    hop = struct.pack("=HBBi", 16, 0, 0, 3) + nl_attr(5, ip4("198.51.101.2"))
    multipath = nl_message(new_route, rtmsg(dst_len=24), nl_attr(1, ip4("198.51.100.0")),
                           nl_attr(9, hop + struct.pack("=HBBi", 8, 0, 0, 2)))
    by_group = nl_message(new_route, rtmsg(dst_len=0), nl_attr(30, struct.pack("=I", 50)))
    nexthop = lambda ident, *more: nl_message(new_nexthop, bytes(8),
                                              nl_attr(1, struct.pack("=I", ident)), *more)
    group = nexthop(50, nl_attr(2, struct.pack("=IBBH", 51, 0, 0, 0) +
                                struct.pack("=IBBH", 52, 0, 0, 0)))
    member = lambda ident, device: nexthop(ident, nl_attr(5, struct.pack("=I", device)))
    route6 = nl_message(new_route, rtmsg(family=10, dst_len=128), nl_attr(1, ip6("2001:db8:f::2")),
                        nl_attr(2, ip6("2001:db8:a::1")), oif(3))
    refused = nl_message(error, struct.pack("=i", -101) + bytes(16))
    yield "answer", datagram(route, answers=True) + datagram(route6, answers=True)
    yield "multipath", datagram(multipath, answers=True) + datagram(route, answers=True)
    yield "group", b"".join(datagram(each, answers=True) for each in (
        by_group, group, member(51, 2), member(52, 3)))
    yield "refused", datagram(refused, answers=True) + datagram(route, answers=True)
    yield "foreign", datagram(route, answers=True, foreign=True) + datagram(route)

    ifinfo = lambda index, flags=0x10041: struct.pack("=BBHiII", 0, 0, 1, index, flags, 0)
    link = nl_message(new_link, ifinfo(2), nl_attr(3, b"Ethernet8\0"),
                      nl_attr(4, struct.pack("=I", 1500)),
                      nl_attr(18, nl_attr(1, b"bridge\0")))
    ifaddr = lambda family, length, index: struct.pack("=BBBBI", family, length, 0, 0, index)
    address = nl_message(new_addr, ifaddr(2, 24, 2), nl_attr(1, ip4("198.51.101.1")),
                         nl_attr(2, ip4("198.51.101.1")))
    address6 = nl_message(del_addr, ifaddr(10, 64, 1), nl_attr(1, ip6("2001:db8:a::1")))
    own = nl_message(new_route, rtmsg(family=10, dst_len=48, protocol=16),
                     nl_attr(1, ip6("2001:db8:77::")), nl_attr(5, ip6("fe80::c")),
                     nl_attr(6, struct.pack("=I", 19)), oif(1))
    gone = nl_message(del_route, rtmsg(family=10, dst_len=64), nl_attr(1, ip6("2001:db8:f::")))
    yield "notices", datagram(link, address, address6) + datagram(own, gone) + datagram(
        nexthop(50), nl_message(new_rule, rtmsg()))
    yield "short", datagram(struct.pack("=IHHII", 16, new_link, 0, 0, 0),
                            struct.pack("=IHHII", 20, new_addr, 0, 0, 0) + bytes(4))


def seeds():
    for name, data in netlink_seeds():
        yield "netlink", name, data
    discover = bootp()
    request = bootp(options=tlv(53, b"\x03") + tlv(50, ip4("10.0.1.50")) + b"\xff")
    offer = tlv(53, b"\x02") + tlv(54, ip4("192.0.2.2")) + tlv(51, b"\0\0\x0e\x10")
    ack = tlv(53, b"\x05") + tlv(54, ip4("192.0.2.2"))
    # Option 52 says that `file` (1), `sname` (2) or both (3) hold options too.
    overload = bootp(file=tlv(53, b"\x01") + tlv(82, tlv(1, b"x" * 200)),
                     options=tlv(52, b"\x01") + b"\xff")
    overload_both = bootp(sname=tlv(82, b"\x01\x05abc"), file=tlv(52, b"\x03") + b"\x52\x7f",
                          options=tlv(52, b"\x03") + b"\xff")
    past_end = bootp(options=tlv(53, b"\x01") + b"\x52\xc8\x01\x04ab")
    sub_past_end = bootp(op=2, giaddr="10.0.1.1", options=offer + tlv(82, b"\x01\x40Vlan20"))

    yield "dhcp4", "discover", record("dhcp4", "clientV4", discover)
    yield "dhcp4", "short-header", record("dhcp4", "clientV4", discover[:100])
    yield "dhcp4", "cookie-only", record("dhcp4", "clientV4", discover[:240])
    yield "dhcp4", "hops", record("dhcp4", "clientV4", bootp(hops=255)) + record(
        "dhcp4", "clientV4", bootp(hops=254))
    yield "dhcp4", "overload-file", record("dhcp4", "clientV4", overload)
    yield "dhcp4", "overload-both", record("dhcp4", "clientV4", overload_both)
    yield "dhcp4", "option-past-end", record("dhcp4", "clientV4", past_end)
    yield "dhcp4", "huge", record("dhcp4", "clientV4", bootp(options=b"\0" * 1200 + b"\xff"))
    yield "dhcp4", "offer-ack", (record("dhcp4", "clientV4", discover) +
                                 record("dhcp4", "serverEcho", offer) +
                                 record("dhcp4", "clientV4", request) +
                                 record("dhcp4", "serverEcho", ack))
    yield "dhcp4", "echo-overload", (record("dhcp4", "clientV4", discover) +
                                     record("dhcp4", "serverEcho", offer + tlv(52, b"\x01")))
    yield "dhcp4", "reply-by-option-82", record("dhcp4", "serverV4", bootp(
        op=2, giaddr="10.0.2.1", options=offer + agent_info(b"Vlan20", tlv(2, b"leaf1")) + b"\xff"))
    yield "dhcp4", "suboption-past-end", record("dhcp4", "serverV4", sub_past_end)
    yield "dhcp4", "smart-relay", (record("dhcp4", "clientV4", discover) +
                                   record("dhcp4", "clock", b"\x05") +
                                   record("dhcp4", "clientV4", discover) +
                                   record("dhcp4", "clock", b"\x05") +
                                   record("dhcp4", "clientV4", discover) +
                                   record("dhcp4", "serverEcho", offer))

    solicit = message6(1, CLIENT_ID, opt6(8, b"\0\0"), IA_NA, IA_PD)
    request6 = message6(3, CLIENT_ID, opt6(2, bytes.fromhex("000100011c39cf88080027fe8f95")),
                        IA_NA, IA_PD)
    reply6 = message6(7, CLIENT_ID, opt6(2, bytes.fromhex("000100011c39cf88080027fe8f95")),
                      IA_NA, IA_PD)
    def client6(message):
        return (record("dhcp6", "clientFrame", udp_frame(message, True, 546, 547)) +
                record("dhcp6", "clientV6", message))

    yield "dhcp6", "solicit", record("dhcp6", "clientV6", solicit)
    yield "dhcp6", "empty-duid", record("dhcp6", "clientV6", message6(1, opt6(1, b""), IA_PD))
    yield "dhcp6", "huge-duid", (client6(message6(1, opt6(1, b"\x00\x02" + b"d" * 1000), IA_PD)) +
                                 record("dhcp6", "serverEcho", message6(7, opt6(1, b"\x00\x02" + b"d" * 1000), IA_PD)))
    yield "dhcp6", "option-past-end", record("dhcp6", "clientV6", message6(1, CLIENT_ID, b"\x00\x19\xff\xf0abc"))
    yield "dhcp6", "frame-then-solicit", (record("dhcp6", "clientFrame", udp_frame(solicit, True, 546, 547)) +
                                          record("dhcp6", "clientV6", solicit))
    yield "dhcp6", "delegation", (client6(solicit) +
                                  record("dhcp6", "serverEcho", message6(2, CLIENT_ID, IA_NA, IA_PD)) +
                                  client6(request6) +
                                  record("dhcp6", "serverEcho", reply6) +
                                  record("dhcp6", "clock", b"\xff") * 16 +
                                  client6(message6(8, CLIENT_ID, IA_PD)) +
                                  record("dhcp6", "serverEcho", message6(7, CLIENT_ID)))
    yield "dhcp6", "relay-reply", record("dhcp6", "serverV6", relay6(
        13, 0, "2001:db8:b::1", "fe80::c", opt6(9, reply6), interface_id()))
    yield "dhcp6", "relay-reply-red", record("dhcp6", "serverV6", relay6(
        13, 0, "2001:db8:b::1", "fe80::c", opt6(9, reply6), interface_id(vrf=b"red")))
    deep = reply6
    for _ in range(40):
        deep = relay6(13, 0, "2001:db8:b::1", "fe80::c", opt6(9, deep), interface_id())
    yield "dhcp6", "deep-relay-reply", record("dhcp6", "serverV6", deep)
    deep = solicit
    for hops in range(33):
        deep = relay6(12, hops, "::", "fe80::c", opt6(9, deep))
    yield "dhcp6", "deep-relay-forward", record("dhcp6", "clientV6", deep)
    yield "dhcp6", "hop-limit", record("dhcp6", "clientV6", relay6(12, 31, "::", "fe80::d", opt6(9, solicit))) + \
        record("dhcp6", "clientV6", relay6(12, 32, "::", "fe80::d", opt6(9, solicit)))
    yield "dhcp6", "short", record("dhcp6", "clientV6", b"\x01\x00") + record("dhcp6", "serverV6", b"\x0d" + bytes(20))

    offer_frame = bootp(op=2, giaddr="10.0.0.1", options=offer + agent_info(b"Ethernet1:10") + b"\xff")
    yield "snooping", "discover", record("snooping", "wrappedPort", b"\x00" + bootp())
    yield "snooping", "solicit", record("snooping", "wrappedPort", b"\x01" + solicit)
    yield "snooping", "server-on-port", record("snooping", "wrappedPort", b"\x02" + bootp(op=2)) + \
        record("snooping", "wrappedPort", b"\x03" + reply6)
    yield "snooping", "raw-access", record("snooping", "accessPort", udp_frame(bootp(), False, 68, 67))
    yield "snooping", "trunk-tagged", record("snooping", "trunkPort", udp_frame(bootp(), False, 68, 67, (10,))) + \
        record("snooping", "trunkPort", udp_frame(solicit, True, 546, 547, (10, 10)))
    yield "snooping", "ip-length-past-end", record("snooping", "accessPort", udp_frame(bootp(), False, 68, 67)[:60])
    frame = bytearray(udp_frame(solicit, True, 546, 547))
    frame[14 + 4:14 + 6] = b"\xff\xff"
    yield "snooping", "ipv6-length-past-end", record("snooping", "accessPort", bytes(frame))
    yield "snooping", "reply-to-port", (record("snooping", "wrappedPort", b"\x00" + bootp()) +
                                        record("snooping", "serverEcho", offer) +
                                        record("snooping", "serverV4", offer_frame))
    yield "snooping", "reply6-to-port", (record("snooping", "wrappedPort", b"\x01" + solicit) +
                                         record("snooping", "serverEcho", reply6))

    yield "vxlan", "discover", record("vxlan", "wrappedVxlan", b"\x00" + bootp()) + \
        record("vxlan", "serverEcho", offer + b"\xff")
    yield "vxlan", "solicit", record("vxlan", "wrappedVxlan", b"\x01" + solicit) + \
        record("vxlan", "serverEcho", reply6)
    inner = udp_frame(bootp(), False, 68, 67)
    yield "vxlan", "raw", record("vxlan", "vxlanFrame", vxlan_frame(inner))
    yield "vxlan", "unknown-vni", record("vxlan", "vxlanFrame", vxlan_frame(inner, vni=7))
    yield "vxlan", "inner-tagged", record("vxlan", "vxlanFrame", vxlan_frame(udp_frame(solicit, True, 546, 547, (5, 6))))
    yield "vxlan", "truncated", record("vxlan", "vxlanFrame", vxlan_frame(inner)[:70])
    yield "vxlan", "inner-length-past-end", record("vxlan", "vxlanFrame", vxlan_frame(inner[:-200]))
    yield "vxlan", "reply-to-endpoint", record("vxlan", "serverV6", relay6(
        13, 0, "2001:db8:b::1", "fe80::c1", opt6(9, reply6),
        interface_id(endpoint=b"\x03\x04" + ip4("192.0.2.7") + b"\x04\x06" + bytes.fromhex("020000000077"))))

    # The attacker's steps: a road, where, from whom, a length and the bytes; attacker.cpp has the
    # tables that `where` and `who` index.
    for name, data in attacker_seeds(discover, request, offer, ack, solicit, request6, reply6):
        yield "attacker", name, data

    # The sync speaks lines of text; QuonSyncConnection.h has them.
    path = "/Vaultra/ip/helper/dhcprelay/quonSyncStatus"
    binding = {"intfStatus": {"Vlan10": {"prefixBinding": {"2001:db8:100::/56": {
        "addrAttrs": {"validLifeTime": 3600, "iaid": 1, "allotmentTime": 1800000000,
                      "vrfName": "default", "clientAddr": "fe80::c1"},
        "duid": "00030001020000000cc1"}}}},
        "syncIntfVrfBasis": {"Vlan10": {"vrfName": "default"}}}
    snapshot = f"snapshot\n{json.dumps(binding)}\ndone\n"
    yield "sync", "snapshot", b"\x00" + snapshot.encode()
    yield "sync", "no-root", b"\x00no root object\n"
    yield "sync", "changes", b"\x00" + (snapshot + '{"intfStatus": {"Vlan10": null}}\n' +
                                        json.dumps(binding) + "\n").encode()
    yield "sync", "long-line", b"\x00snapshot\n" + b"{" * 5000
    yield "sync", "subscribe", b"\x01" + f"quon-sync/1 {path}\n".encode()
    yield "sync", "subscribe-unknown", b"\x01quon-sync/1 /Vaultra/nothing\n"

    for example in sorted((HERE / "../../examples").glob("*.json")):
        yield "document", example.stem, example.read_bytes()
    yield "document", "deep", b'{"ip/helper/dhcprelay/config": ' + b"[" * 10000
    yield "document", "bad-value", b'{"ip/helper/dhcprelay/config": {"dscpV4": 64}}'

    status = "ip/helper/dhcprelay/status"
    yield "journal", "bindings", (f"{status} null\n{status} " + json.dumps(
        {"intfStatus": {"Vlan10": binding["intfStatus"]["Vlan10"]}}) + "\n").encode()
    yield "journal", "torn", f"{status} null\n{status} {{\"intfStatus\"".encode()
    yield "journal", "not-ours", b"ip/helper/dhcprelay/config {}\n"


def main():
    for target, name, data in seeds():
        directory = HERE / "corpus" / target
        directory.mkdir(parents=True, exist_ok=True)
        (directory / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
