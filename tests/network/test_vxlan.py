"""Clients behind a remote tunnel endpoint."""

import contextlib
import json
import signal
import socket
import struct
import threading
import time

import pytest
from frames import CLIENT_MAC, Sniffer, checksum, dhcp4, dhcp6, ethernet, serials
from lab import CONFIG, PROGRAM, Campus, eventually, run
from peers import Dhclient, kea4, kea6
from test_sizes import OfferingServer

TUNNELS = "interface/status/eth/vxlan"
LOCAL, VIRTUAL, REMOTE = "203.0.113.1", "203.0.113.100", "203.0.113.2"


class Overlay(Campus):
    """The campus and a remote endpoint. The underlay is a bridge: a packet passes two devices."""

    def __init__(self, lab, config, intf_config=None, **tunnel):
        super().__init__(lab)
        self.remote = lab.node("remote")
        lab.link(self.remote, "eth0", self.switch, "Ethernet5")
        self.switch.bridge("Vlan99", ["Ethernet5"],
                           [f"{LOCAL}/24", f"{VIRTUAL}/24", "2001:db8:e::1/64"])
        self.remote.address("eth0", f"{REMOTE}/24", "2001:db8:e::2/64")
        self.remote.ip(f"route add default via {LOCAL}")
        self.furnish(lab)
        servers = {"serverIp": [{"ip": self.SERVER}], "serverIp6": [{"ip": self.SERVER6}]}
        self.relay = lab.relay(self.switch, {
            TUNNELS: {"vtiStatus": {"Vxlan1": {
                "localVtepAddr": LOCAL, "vlanToVniMap": {"10": {"vni": 5010}}, **tunnel}}},
            CONFIG: {"intfConfig": {"Vlan10": servers, **(intf_config or {})}, **config},
            **self.more_state()})
        eventually(self.has_trap, "the device vxlan")

    def furnish(self, lab):
        """Adds to the network before the relay starts."""

    def more_state(self):
        """Further paths of the state document."""
        return {}

    def has_trap(self):
        return "vxlan" in self.relay.get("kni/ns/default/status")["interfaceByDeviceName"]


TUNNEL_REPLY = {"tunnelReply": True, "informationOptOn": True, "vendorSpecificSubOptOn": True}


def vxlan(vni):
    return struct.pack("!BxxxI", 8, (vni << 8 | vni >> 24) & 0xffffffff)


@pytest.mark.parametrize("family", [4, 6])
def test_lease_through_the_tunnel(lab, family):
    net = Overlay(lab, TUNNEL_REPLY)
    net.remote.ip(f"link add vx type vxlan id 5010 remote {LOCAL} dstport 4789", "link set vx up")
    net.remote.link_local("vx")
    (kea4 if family == 4 else kea6)(net.server)
    on_the_vlan = Sniffer(net.client, "eth0")

    lease = Dhclient(net.remote, f"-{family}", device="vx").lease()

    assert lease.startswith("192.0.2.1" if family == 4 else "2001:db8:a::1")
    counters = net.relay.counters("Vxlan1")
    assert counters["repliesForwarded"] >= 2 and counters["requestsDropped"] == 0
    assert not on_the_vlan.messages(family, "replies")
    icmp = net.switch.run("nstat", "-asz", "IcmpOutDestUnreachs").stdout
    assert icmp.split()[2] == "0", icmp


class SnoopedNeighbour(Overlay):
    """The overlay, with a host on Vlan20, which is snooped in bridging mode and relays nothing.

    host eth0 [100.64.20.2] -- Ethernet4 [Vlan20 100.64.20.1] switch
    """

    def furnish(self, lab):
        self.host = lab.node("host")
        lab.link(self.host, "eth0", self.switch, "Ethernet4")
        self.switch.bridge("Vlan20", ["Ethernet4"], ["100.64.20.1/24"])
        self.host.address("eth0", "100.64.20.2/24")
        self.host.ip("route add default via 100.64.20.1")

    def more_state(self):
        return {"bridging/dhcpsnooping/config": {
            "snoopingEnabled": True, "informationOptionEnabled": True,
            "snoopingBridgingEnabled": True, "vlan": [20]}}


def test_no_host_of_a_snooped_vlan_speaks_for_a_tunnel(lab):
    net = SnoopedNeighbour(lab, TUNNEL_REPLY)
    net.relay.wait_until_snooping(4)
    kea4(net.server)
    at_server = Sniffer(net.server, "eth0")
    for node in (net.host, net.remote):
        node.ip(f"link add vx type vxlan id 5010 remote {LOCAL} dstport 4789", "link set vx up")

    Dhclient(net.host, "-4", device="vx")
    eventually(lambda: net.relay.counters("Vxlan1").get("requestsDropped", 0) >= 2,
               "the host's requests to be refused")
    assert " Not forwarding packet that arrived on Vlan20, whose VLAN is snooped" in net.relay.cli(
        "trace").stdout
    assert not at_server.messages(4, "requests")

    # Endpoints beyond the underlay are served still.
    assert Dhclient(net.remote, "-4", device="vx").lease().startswith("192.0.2.1")
    assert all(b"Vlan10" in request for request in at_server.messages(4, "requests"))


def test_32_bit_vni(lab):
    vni = 1 << 24 | 5010
    net = Overlay(lab, TUNNEL_REPLY, use32BitVni=True, udpPort=8472,
                  vlanToVniMap={"10": {"vni": vni}})
    kea4(net.server)
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    endpoint.bind((REMOTE, 8472))

    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 8472))
    endpoint.sendto(vxlan(vni) + dhcp4(), (LOCAL, 8472))

    reply, (sender, _) = endpoint.recvfrom(2000)
    assert (sender, reply[:8].hex(), reply[8:14]) == (LOCAL, "0800000000139201", CLIENT_MAC)
    counters = net.relay.counters("Vxlan1")
    assert (counters["requestsReceived"], counters["requestsDropped"]) == (2, 1)


def test_only_the_virtual_endpoints_copy_is_relayed(lab):
    net = Overlay(lab, {"tunnelReqDisable": True}, vArpVtepAddr=VIRTUAL,
                  vArpVtepAddr6="2001:db8:e::1")
    at_server, trap = Sniffer(net.server, "eth0"), net.switch.packet_socket("vxlan")
    over4, over6 = (net.remote.socket(family, socket.SOCK_DGRAM)
                    for family in (socket.AF_INET, socket.AF_INET6))

    for frame, endpoint in ((dhcp4(port=53), VIRTUAL), (dhcp4(), net.SERVER), (dhcp4(), LOCAL),
                            (dhcp4(), VIRTUAL), (dhcp4(tags=(5, 6)), VIRTUAL)):
        over4.sendto(vxlan(5010) + frame, (endpoint, 4789))
    over6.sendto(vxlan(5010) + dhcp6(), ("2001:db8:e::1", 4789))

    eventually(lambda: [len(at_server.messages(family, "requests")) for family in (4, 6)] == [2, 1])
    counters = net.relay.counters("Vxlan1")
    assert (counters["requestsReceived"], counters["requestsDropped"]) == (4, 1)
    # Nothing holds the port, and no endpoint answered with ICMP.
    icmp = net.switch.run("nstat", "-asz", "IcmpOutDestUnreachs", "Icmp6OutDestUnreachs").stdout
    assert [line.split()[1] for line in icmp.splitlines()[1:]] == ["0", "0"], icmp
    trap.setblocking(False)
    marker = struct.pack("!HH", 0x1045, net.switch.ip_json("link show Vlan99")[0]["ifindex"])
    assert [trap.recv(2000)[12:16] for _ in range(4)] == [marker] * 4
    with pytest.raises(BlockingIOError):
        trap.recv(2000)

    net.relay.configure({"tunnelReqDisable": False})
    eventually(lambda: not net.has_trap())
    net.switch.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("", 4789))


class Intruded(Overlay):
    """The overlay, with an intruder on the client VLAN Vlan10 and a second client VLAN, Vlan20.

    intruder eth0 -- Ethernet2 [Vlan10]  switch  [Vlan20 100.64.20.1] Ethernet3 -- eth0 neighbour
    """

    VLAN20 = "100.64.20.1"

    def __init__(self, lab, config):
        servers = {"serverIp": [{"ip": self.SERVER}], "serverIp6": [{"ip": self.SERVER6}]}
        super().__init__(lab, config, {"Vlan10": {**servers, "route6Install": "pd"},
                                       "Vlan20": servers},
                         vlanToVniMap={"10": {"vni": 5010}, "20": {"vni": 5020}})

    def furnish(self, lab):
        self.intruder, neighbour = lab.node("intruder"), lab.node("neighbour")
        lab.link(self.intruder, "eth0", self.switch, "Ethernet2")
        lab.link(neighbour, "eth0", self.switch, "Ethernet3")
        self.switch.ip("link set Ethernet2 master Vlan10")
        self.switch.bridge("Vlan20", ["Ethernet3"], [f"{self.VLAN20}/24"])
        self.intruder.address("eth0", "192.0.2.66/24")
        self.intruder.ip("route add default via 192.0.2.1")

    def tunnel(self, sender, inner, vni=5010, source=None):
        """Sends the frame through the tunnel to the local endpoint, from `source` if given."""
        endpoint = sender.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if source:
            sender.address("lo", f"{source}/32")
            endpoint.bind((source, 0))
        endpoint.sendto(vxlan(vni) + inner, (LOCAL, 4789))

    def refused(self, kind, received, trace):
        """Waits until the tunnel has counted `received` of `kind`, and checks the one refusal."""
        eventually(lambda: self.relay.counters("Vxlan1").get(f"{kind}Received") == received,
                   f"{received} {kind} to be counted")
        assert self.relay.counters("Vxlan1")[f"{kind}Dropped"] == 1
        assert self.relay.cli("trace").stdout.count(f" Not forwarding {trace}") == 1


def udp4(source, destination, ports, message):
    udp = struct.pack("!4H", *ports, 8 + len(message), 0) + message
    header = struct.pack("!BxH4xBBxx4s4s", 0x45, 20 + len(udp), 64, 17,
                         socket.inet_aton(source), socket.inet_aton(destination))
    return ethernet(b"\xff" * 6, 0x0800, (), header[:10] + checksum(header) + header[12:] + udp)


def udp6(source, destination, ports, message):
    addresses = b"".join(socket.inet_pton(socket.AF_INET6, a) for a in (source, destination))
    header = struct.pack("!3H", *ports, 8 + len(message))
    udp = header + checksum(addresses + struct.pack("!HH", 8 + len(message), 17) + header +
                            message) + message
    return ethernet(b"\xff" * 6, 0x86dd, (),
                    struct.pack("!IHBB", 6 << 28, len(udp), 17, 64) + addresses + udp)


def dhcpack(giaddr, yiaddr):
    """A broadcast DHCPACK that a server would send to the relay."""
    message = struct.pack("!4BI2H4s4s4s4s16s192x", 2, 1, 6, 0, next(serials), 0, 0x8000,
                          bytes(4), socket.inet_aton(yiaddr), bytes(4), socket.inet_aton(giaddr),
                          CLIENT_MAC)
    message += bytes([99, 130, 83, 99, 53, 1, 5, 54, 4]) + socket.inet_aton(Campus.SERVER)
    return message + bytes([51, 4, 0, 0, 14, 16, 1, 4, 255, 255, 255, 0, 255])


def option6(code, value):
    return struct.pack("!HH", code, len(value)) + value


def relay_reply(prefix):
    """A Relay-Reply for Vlan10 whose Reply delegates the /56 `prefix` to fe80::c1."""
    duid = bytes.fromhex("00030001") + CLIENT_MAC
    delegated = struct.pack("!IIB16s", 3000, 4000, 56, socket.inet_pton(socket.AF_INET6, prefix))
    reply = b"\x07\x00\x00\x01" + option6(1, duid) + option6(2, duid) + option6(
        25, struct.pack("!III", 1, 1000, 2000) + option6(26, delegated))
    interface_id = b"\x01\x06Vlan10\x02\x07default"
    return (b"\x0d\x00" + b"".join(socket.inet_pton(socket.AF_INET6, a)
                                    for a in ("2001:db8:a::1", "fe80::c1")) +
            option6(18, interface_id) + option6(9, reply))


def test_a_client_vlan_cannot_speak_for_another(lab):
    net = Intruded(lab, TUNNEL_REPLY)
    at_server = Sniffer(net.server, "eth0")
    forged, real = dhcp4(), dhcp4()

    net.tunnel(net.intruder, forged, vni=5020)
    net.tunnel(net.remote, real, vni=5020)

    net.refused("requests", 2, "packet that arrived on client interface Vlan10")
    xid = real[46:50]
    eventually(lambda: at_server.messages(4, "requests"), "the request at the server")
    assert [(m[4:8], m[24:28]) for m in at_server.messages(4, "requests")] == [
        (xid, socket.inet_aton(net.VLAN20))]


def test_a_tunnel_interface_takes_only_the_frames_to_its_endpoints(lab):
    net = Intruded(lab, TUNNEL_REPLY)
    other = "203.0.113.50"
    net.switch.address("Vlan99", f"{other}/24")
    # The same VNI, for another VLAN, on another tunnel interface of the same port.
    net.relay.set({TUNNELS: {"vtiStatus": {"Vxlan2": {
        "localVtepAddr": other, "vlanToVniMap": {"20": {"vni": 5010}}}}}})
    at_server = Sniffer(net.server, "eth0")
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    requests = [dhcp4(), dhcp4()]

    for local, request in zip((LOCAL, other), requests):
        endpoint.sendto(vxlan(5010) + request, (local, 4789))

    seen = eventually(lambda: len(at_server.messages(4, "requests")) >= 2 and
                      at_server.messages(4, "requests"), "two requests at the server")
    assert sorted((m[4:8], m[24:28]) for m in seen[:2]) == [
        (requests[0][46:50], socket.inet_aton("192.0.2.1")),
        (requests[1][46:50], socket.inet_aton(net.VLAN20))]
    assert [net.relay.counters(intf)["requestsReceived"] for intf in ("Vxlan1", "Vxlan2")] == [1, 1]


def test_a_vni_that_another_vlan_took_and_gave_up_is_served_again(lab):
    net = Intruded(lab, TUNNEL_REPLY)
    at_server = Sniffer(net.server, "eth0")
    for vni in (5010, 5020):
        net.relay.set({TUNNELS: {"vtiStatus": {"Vxlan1": {"vlanToVniMap": {"20": {"vni": vni}}}}}})
    request = dhcp4()

    net.tunnel(net.remote, request)

    [relayed] = eventually(lambda: at_server.messages(4, "requests"), "the request at the server")
    assert (relayed[4:8], relayed[24:28]) == (request[46:50], socket.inet_aton("192.0.2.1"))


@pytest.mark.parametrize("sender, trace", [
    ("intruder", "packet that arrived on client interface Vlan10"),
    ("remote", f"packet from {Campus.SERVER} on Vlan99, which is routed back through Ethernet9")])
def test_no_offer_is_reflected_to_a_forged_endpoint(lab, sender, trace):
    net = Intruded(lab, TUNNEL_REPLY)
    kea4(net.server)
    victim = net.server.socket(socket.AF_INET, socket.SOCK_DGRAM)
    victim.bind((net.SERVER, 4789))
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    endpoint.bind((REMOTE, 4789))

    net.tunnel(getattr(net, sender), dhcp4(), source=net.SERVER)
    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))

    offer = endpoint.recv(2000)
    assert offer[8:14] == CLIENT_MAC and offer[8 + 14 + 20 + 8] == 2
    net.refused("requests", 2, trace)
    victim.setblocking(False)
    with pytest.raises(BlockingIOError):
        victim.recv(2000)


def test_an_endpoint_routed_back_over_several_next_hops_is_answered(lab):
    net = Overlay(lab, TUNNEL_REPLY)
    kea4(net.server)
    # A lookup of the address alone nearly always picks the heavier next hop.
    net.switch.ip(f"route add 203.0.114.0/24 nexthop via {REMOTE} dev Vlan99 weight 1"
                  f" nexthop via {net.SERVER} dev Ethernet9 weight 255")
    net.remote.address("lo", "203.0.114.7/32")
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    endpoint.bind(("203.0.114.7", 0))

    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))

    eventually(lambda: net.relay.counters("Vxlan1").get("repliesForwarded") == 1, "the offer")
    assert net.relay.counters("Vxlan1")["requestsDropped"] == 0


# Ways back that the kernel chooses by the reply's send: by its source, the local endpoint, or by
# the port that it leaves from. Each leads the far end back by Vlan99, where a plain question says
# Ethernet9.
BY_THE_REPLY = {"from": f"rule add from {LOCAL} lookup 100",
                "sport": "rule add ipproto udp sport 1024-65534 dport 4789 lookup 100"}


@pytest.mark.parametrize("way", BY_THE_REPLY)
def test_an_endpoint_is_answered_only_by_the_way_that_its_replies_take(lab, way):
    net = Overlay(lab, TUNNEL_REPLY)
    kea4(net.server)
    far = "203.0.114.7"
    net.switch.ip(f"route add 203.0.114.0/24 via {net.SERVER} dev Ethernet9",
                  f"route add 203.0.114.0/24 via {REMOTE} dev Vlan99 table 100", BY_THE_REPLY[way])
    for node in (net.remote, net.server):
        node.address("lo", f"{far}/32")
    endpoint, forger = (node.socket(socket.AF_INET, socket.SOCK_DGRAM)
                        for node in (net.remote, net.server))
    for each in (endpoint, forger):
        each.bind((far, 4789))

    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))

    offer = endpoint.recv(2000)
    assert offer[8:14] == CLIENT_MAC and offer[8 + 14 + 20 + 8] == 2
    # The same endpoint by the way that no reply takes.
    forger.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))
    eventually(lambda: net.relay.counters("Vxlan1").get("requestsDropped") == 1, "the refusal")
    assert net.relay.cli("trace").stdout.count(
        f" Not forwarding packet from {far} on Ethernet9, which is routed back through Vlan99") == 1


def test_a_reply_that_the_kernel_refuses_counts_as_dropped(lab):
    net = Overlay(lab, TUNNEL_REPLY)
    kea4(net.server)
    # The way back is closed to replies alone, by a filter that routing does not see: the request
    # comes in, and is routed back.
    net.switch.run("nft", "add table ip closed")
    net.switch.run("nft", "add chain ip closed out { type filter hook output priority 0 ; }")
    net.switch.run("nft", f"add rule ip closed out ip saddr {LOCAL} udp dport 4789 drop")
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    endpoint.bind((REMOTE, 4789))

    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))

    eventually(lambda: net.relay.counters("Vxlan1").get("repliesReceived") == 1, "the offer")
    # Nor does the relay count it as forwarded under the client's interface.
    for intf in ("Vxlan1", "Vlan10"):
        counters = net.relay.counters(intf)
        assert (counters["repliesDropped"], counters["repliesForwarded"]) == (1, 0), intf
    assert (f"warning: Vxlan1: the kernel refused a reply for VLAN 10 from the local endpoint "
            f"{LOCAL} to the endpoint {REMOTE}") in net.relay.log.read_text()


def test_with_global_servers_the_underlay_relays_for_the_tunnel_only_if_it_opts_out(lab):
    net = Overlay(lab, {"tunnelReqDisable": True, "serverIpGlobal": [{"ip": Overlay.SERVER}]},
                  {"Vlan99": {"disabledV4": True, "disabledV6": True}}, vArpVtepAddr=LOCAL)
    at_server = Sniffer(net.server, "eth0")
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)

    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))
    eventually(lambda: at_server.messages(4, "requests"), "the request at the server")
    net.relay.configure({"intfConfig": {"Vlan99": None}})
    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))

    eventually(lambda: net.relay.counters("Vxlan1")["requestsReceived"] == 2, "the second request")
    assert net.relay.counters("Vxlan1")["requestsDropped"] == 1
    assert " Not forwarding packet that arrived on client interface Vlan99" in net.relay.cli(
        "trace").stdout


def test_a_forged_ack_reaches_no_client(lab):
    net = Intruded(lab, {"tunnelReqDisable": True})
    at_client = Sniffer(net.client, "eth0")

    net.tunnel(net.intruder, udp4(net.SERVER, "192.0.2.1", (67, 67),
                                  dhcpack("192.0.2.1", "192.0.2.77")))

    net.refused("replies", 1, "packet that arrived on client interface Vlan10")
    assert not at_client.messages(4, "replies")


def test_a_forged_relay_reply_installs_no_route(lab):
    net = Intruded(lab, {"tunnelReqDisable": True})

    net.tunnel(net.intruder, udp6(net.SERVER6, "2001:db8:a::1", (547, 547),
                                  relay_reply("2001:db8:100::")))

    net.refused("replies", 1, "packet that arrived on client interface Vlan10")
    assert not net.switch.ip_json("-6 route show proto 16")


def test_only_frames_for_an_endpoint_are_taken(lab):
    net = Overlay(lab, TUNNEL_REPLY, localVtepAddr="0.0.0.0")
    trap = net.switch.packet_socket("vxlan")
    over4, over6 = (net.remote.socket(family, socket.SOCK_DGRAM)
                    for family in (socket.AF_INET, socket.AF_INET6))

    def send_to_each():
        for endpoint in (LOCAL, net.SERVER, "239.1.1.1"):
            over4.sendto(vxlan(5010) + dhcp4(), (endpoint, 4789))
        over6.sendto(vxlan(5010) + dhcp6(), ("2001:db8:e::1", 4789))

    send_to_each()
    net.relay.set({TUNNELS: {"vtiStatus": {"Vxlan1": {"localVtepAddr": LOCAL}}}})
    send_to_each()

    eventually(lambda: net.relay.counters("Vxlan1").get("requestsReceived", 0) >= 2,
               "the requests to be counted")
    trap.setblocking(False)
    taken = []
    with contextlib.suppress(BlockingIOError):
        while frame := trap.recv(2000):
            taken.append(socket.inet_ntoa(frame[34:38]) if frame[16:18] == b"\x08\x00"
                         else socket.inet_ntop(socket.AF_INET6, frame[42:58]))
    assert taken == [LOCAL, "239.1.1.1"]
    assert net.relay.counters("Vxlan1")["requestsReceived"] == 2


class Hop(Overlay):
    """The overlay, with an endpoint one hop further, over a link of MTU 600.

    far eth0 [203.0.114.7] -- eth1 [203.0.114.1] remote
    """

    FAR = "203.0.114.7"

    def furnish(self, lab):
        self.far = lab.node("far")
        lab.link(self.far, "eth0", self.remote, "eth1")
        self.remote.forward()
        self.far.ip("link set eth0 mtu 600")
        self.remote.ip("link set eth1 mtu 600")
        self.remote.address("eth1", "203.0.114.1/24")
        self.far.address("eth0", f"{self.FAR}/24")
        self.far.ip("route add default via 203.0.114.1")
        self.switch.ip(f"route add 203.0.114.0/24 via {REMOTE}")


def test_a_reply_larger_than_an_underlay_hop_arrives_in_fragments(lab):
    net = Hop(lab, TUNNEL_REPLY)
    server = OfferingServer(net, 1200)
    endpoint = net.far.socket(socket.AF_INET, socket.SOCK_DGRAM)
    endpoint.bind((net.FAR, 4789))

    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))
    server.answer()

    # The first one: the hop fragments it, and the switch need not learn the path's MTU first.
    reply = endpoint.recv(2000)
    assert reply[8:14] == CLIENT_MAC and len(reply) > 1000
    assert net.relay.counters("Vxlan1")["repliesForwarded"] == 1


def links(node, name):
    return [link for link in node.ip_json("link show") if link["ifname"] == name]


def is_up(node, name):
    return any("UP" in link["flags"] for link in links(node, name))


def test_the_trap_device_comes_back_under_traffic(lab):
    net = Overlay(lab, TUNNEL_REPLY)
    at_server = Sniffer(net.server, "eth0")
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    flowing = threading.Event()
    flowing.set()

    def send():
        while flowing.is_set():
            for _ in range(20):
                endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))
            time.sleep(0.001)
    sender = threading.Thread(target=send)
    sender.start()
    try:
        for _ in range(10):
            before = links(net.switch, "vxlan")
            net.switch.ip("link del vxlan")
            eventually(lambda: links(net.switch, "vxlan") not in ([], before), "a new vxlan")
        # Somebody takes the name before the relay can, and no tap can be made for a while.
        net.relay.process.send_signal(signal.SIGSTOP)
        net.switch.ip("link del vxlan", "link add vxlan type bridge")
        net.relay.process.send_signal(signal.SIGCONT)
        eventually(lambda: "cannot trap VXLAN packets" in net.relay.log.read_text(), "the failure")
        net.switch.ip("link del vxlan")
        eventually(lambda: links(net.switch, "vxlan"), "the tap")
        # Renamed, it is no longer the tap; it goes, and a new one comes.
        before = links(net.switch, "vxlan")
        net.relay.process.send_signal(signal.SIGSTOP)
        net.switch.ip("link set vxlan down", "link set vxlan name vxlan-old")
        net.relay.process.send_signal(signal.SIGCONT)
        eventually(lambda: not links(net.switch, "vxlan-old") and
                   links(net.switch, "vxlan") not in ([], before), "the renamed tap to be replaced")
        net.switch.ip("link set vxlan down")
        eventually(lambda: is_up(net.switch, "vxlan"), "vxlan to be set up again")
        relayed = len(at_server.messages(4, "requests"))
        eventually(lambda: len(at_server.messages(4, "requests")) > relayed + 10,
                   "requests relayed through the device")
    finally:
        flowing.clear()
        sender.join()
    log = net.relay.log.read_text()
    assert "vxlan: the device is gone" in log
    assert "vxlan: the device was set down; it is up again" in log


# A kernel vxlan device on the tunnel's port, as a Linux endpoint runs one, comes up in every order
# of events: the relay never holds the port, yet no request that it takes draws ICMP.
KERNEL_VXLAN = f"type vxlan id 99 dstport 4789 local {LOCAL}"
ORDERS = {
    "made and then set up": [[f"link add kvx {KERNEL_VXLAN}", "link set kvx up"]],
    "made up in one request": [[f"link add kvx up {KERNEL_VXLAN}"]],
    "set down and up": [["link set kvx down"], ["link set kvx up"]],
    "deleted and made again": [["link del kvx"], [f"link add kvx up {KERNEL_VXLAN}"]],
}


class Held(Overlay):
    """The overlay, with a kernel vxlan device on the tunnel's port when the relay starts."""

    def furnish(self, lab):
        self.switch.ip(f"link add kvx up {KERNEL_VXLAN}")


def port_is_free(node, family):
    with node.socket(family, socket.SOCK_DGRAM) as probe:
        if family == socket.AF_INET6:
            probe.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            probe.bind(("", 4789))
        except OSError:
            return False
    return True


@pytest.mark.parametrize("order", ORDERS)
def test_a_kernel_vxlan_device_shares_the_port(lab, order):
    net = (Held if order in ("set down and up", "deleted and made again") else Overlay)(
        lab, TUNNEL_REPLY)
    endpoint = net.remote.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = 0
    *steps, last = ORDERS[order]
    for step in steps:
        net.switch.ip(*step)
    # The kernel device stays down or gone for longer than a relay that took a free port would wait,
    # and all the while the port stays free and the requests draw no ICMP.
    deadline = time.monotonic() + (3 if steps else 0)
    while True:
        endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))
        sent += 1
        # Nor does an IPv4 tunnel hold anything over IPv6.
        assert all(port_is_free(net.switch, family) for family in (socket.AF_INET, socket.AF_INET6))
        if time.monotonic() > deadline:
            break
        time.sleep(0.1)
    eventually(lambda: net.relay.counters("Vxlan1").get("requestsReceived") == sent,
               "the requests to be taken")
    icmp = net.switch.run("nstat", "-asz", "IcmpOutDestUnreachs").stdout
    assert icmp.split()[2] == "0", icmp

    net.switch.ip(*last)

    assert is_up(net.switch, "kvx")
    assert not port_is_free(net.switch, socket.AF_INET)
    # The kernel's data plane has it, and the relay still takes its requests.
    received = net.switch.ip_json("-s link show kvx")[0]["stats64"]["rx"]["packets"]
    endpoint.sendto(vxlan(99) + ethernet(b"\xff" * 6, 0x0806, (), bytes(28)), (LOCAL, 4789))
    endpoint.sendto(vxlan(5010) + dhcp4(), (LOCAL, 4789))
    eventually(lambda: net.switch.ip_json("-s link show kvx")[0]["stats64"]["rx"]["packets"] >
               received, "a frame on kvx")
    eventually(lambda: net.relay.counters("Vxlan1").get("requestsReceived") == sent + 1,
               "the request after")
    assert "UDP port" not in net.relay.log.read_text()


def test_a_vni_that_no_frame_can_carry_is_refused(lab, tmp_path):
    net = Overlay(lab, TUNNEL_REPLY)
    before = net.relay.get(TUNNELS)
    document = tmp_path / "state.json"
    at = f"{TUNNELS}.vtiStatus[Vxlan1].vlanToVniMap[10].vni: "
    for vni, cause in [(0xffffffff, "4294967295 is not a VNI"),
                       (1 << 24, "16777216 is not in 0..16777215 without use32BitVni")]:
        document.write_text(json.dumps({TUNNELS: {"vtiStatus": {"Vxlan1": {
            "vlanToVniMap": {"10": {"vni": vni}}}}}}))
        for result in (run(PROGRAM, "check", document, check=False),
                       net.switch.run(PROGRAM, "run", "--state", document, "--run-dir",
                                      tmp_path / "run", "--persist-dir", tmp_path / "persist",
                                      check=False, timeout=20),
                       net.relay.cli("set", document, check=False)):
            assert result.returncode == 1 and result.stderr.endswith(at + cause + "\n"), result
    assert net.relay.get(TUNNELS) == before

    # What a patch leaves is judged, with what it does not change.
    document.write_text(json.dumps({TUNNELS: {"vtiStatus": {"Vxlan1": {
        "use32BitVni": True, "vlanToVniMap": {"10": {"vni": 1 << 24 | 5010}}}}}}))
    run(PROGRAM, "check", document)
    net.relay.set({TUNNELS: {"vtiStatus": {"Vxlan1": {"use32BitVni": True}}}})
    net.relay.set({TUNNELS: {"vtiStatus": {"Vxlan1": {"vlanToVniMap": {"10": {"vni": 1 << 24}}}}}})
    result = net.relay.cli("set", "-", check=False, input=json.dumps(
        {TUNNELS: {"vtiStatus": {"Vxlan1": {"use32BitVni": False}}}}))
    assert result.returncode == 1 and result.stderr.endswith(at + cause + "\n"), result
    assert net.relay.get(TUNNELS)["vtiStatus"]["Vxlan1"]["use32BitVni"]
