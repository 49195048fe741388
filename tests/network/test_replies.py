"""What an attacker on a client port can make of the relay: no reply, no route, no other VLAN."""

import contextlib
import select
import socket
import struct
import threading
from ipaddress import ip_address, ip_network

import pytest
from frames import Sniffer, dhcp4, option4
from lab import CONFIG, Campus, eventually
from peers import Dhclient, Kea, kea4, kea6

SERVER_ID = option4(54, socket.inet_aton(Campus.SERVER))
SOLICIT = bytes.fromhex("01 010203 0001 000a 0003 0001 02000000cc01")


class Attack(Campus):
    """The campus with a host of the attacker's on Vlan10, and one on Vlan20, which relays too.

    mallory eth0 [192.0.2.66, 2001:db8:a::66] -- Ethernet2 [Vlan10]
    eve eth0 [192.0.3.66, 2001:db8:b::66] -- Ethernet3 [Vlan20 192.0.3.1, 2001:db8:b::1]
    """

    def __init__(self, lab, server_vrf=None):
        super().__init__(lab, server_vrf)
        self.server_vrf = server_vrf or "default"
        self.hosts = {"Vlan10": lab.node("mallory"), "Vlan20": lab.node("eve")}
        for (vlan, host), port, net in zip(self.hosts.items(), ("Ethernet2", "Ethernet3"), "ab"):
            lab.link(host, "eth0", self.switch, port)
            gateway4, gateway6 = ("192.0.2.1", "192.0.3.1")[net == "b"], f"2001:db8:{net}::1"
            host.address("eth0", f"{gateway4[:-1]}66/24", f"2001:db8:{net}::66/64")
            host.ip(f"route add default via {gateway4}", f"route add default via {gateway6}")
            host.link_local("eth0")
        self.switch.ip("link set Ethernet2 master Vlan10")
        self.switch.bridge("Vlan20", ["Ethernet3"], ["192.0.3.1/24", "2001:db8:b::1/64"])
        self.switch.link_local("Vlan20")

    def state(self, **settings):
        server = {"vrf": self.server_vrf}
        intf = {"serverIp": [{"ip": self.SERVER, **server}],
                "serverIp6": [{"ip": self.SERVER6, **server}], "route6Install": "pd"}
        return {CONFIG: {"intfConfig": {"Vlan10": intf, "Vlan20": intf}, **settings}}


def udp(node, family, address, port, shared=False):
    made = node.socket(family, socket.SOCK_DGRAM)
    made.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    made.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, int(shared))
    made.bind((address, port))
    return made


def bootp(op, giaddr, flags=0x8000, yiaddr="0.0.0.0", options=b""):
    header = struct.pack("!4BIHH4s4s4s4s6s", op, 1, 6, 0, 0x5eed, 0, flags, bytes(4),
                         socket.inet_aton(yiaddr), bytes(4), socket.inet_aton(giaddr),
                         bytes.fromhex("020000000001"))
    return header.ljust(236, b"\0") + b"\x63\x82\x53\x63" + options + b"\xff"


def option6(code, value):
    return struct.pack("!HH", code, len(value)) + value


def relay_reply(peer, inner, intf="Vlan10"):
    """A Relay-Reply to Vlan10's client at `peer`, as this relay would find it its own."""
    interface_id = bytes([1, len(intf), *intf.encode(), 2, 7, *b"default"])
    return (b"\x0d\x00" + ip_address("2001:db8:a::1").packed + ip_address(peer).packed
            + option6(18, interface_id) + option6(9, inner))


def relay_forward(hops, link, options):
    """A Relay-Forward as a relay on Vlan10 would send it for a client at fe80::66."""
    return bytes([12, hops]) + ip_address(link).packed + ip_address("fe80::66").packed + options


def ia_pd(prefix, iaid=1, valid=3600):
    address, length = prefix.split("/")
    inner = struct.pack("!IIB", valid, valid, int(length)) + ip_address(address).packed
    return option6(25, struct.pack("!III", iaid, 0, 0) + option6(26, inner))


def routes(node):
    return {route["dst"]: route["dev"] for route in node.ip_json("-6 route show proto 16")}


def dropped(relay, intf, before):
    eventually(lambda: relay.counters(intf).get("repliesDropped", 0) == before + 1,
               f"the reply to be dropped on {intf}")


def echo6(server):
    """Answers one Relay-Forward with a Relay-Reply that holds the request, and returns it."""
    forward, sender = server.recvfrom(2000)
    server.sendto(b"\x0d" + forward[1:38] + b"\x07" + forward[39:], sender)
    return forward


def served6(net):
    """The server's answer still reaches the client."""
    client = net.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    client.bind(("::", 546))
    server = udp(net.server, socket.AF_INET6, "::", 547)
    scope = net.client.ip_json("link show eth0")[0]["ifindex"]
    client.sendto(SOLICIT, ("ff02::1:2", 547, 0, scope))
    echo6(server)
    assert client.recv(2000) == b"\x07" + SOLICIT[1:]
    server.close()
    return client


@pytest.mark.parametrize("server_vrf", [None, "red"])
@pytest.mark.parametrize("vlan", ["Vlan10", "Vlan20"])
def test_a_client_with_the_servers_address_installs_nothing(lab, vlan, server_vrf):
    net = Attack(lab, server_vrf)
    relay = lab.relay(net.switch, net.state())
    victim = served6(net)
    victim.setblocking(False)
    attacker = net.hosts[vlan]
    attacker.ip(f"addr add {net.SERVER6}/128 dev eth0 nodad")
    forged = udp(attacker, socket.AF_INET6, net.SERVER6, 547)
    scope = attacker.ip_json("link show eth0")[0]["ifindex"]
    reply = b"\x07\x01\x02\x03" + option6(1, bytes.fromhex("000300010200000000cc")) + ia_pd(
        "2001:db8:f::/64")

    before = relay.counters(vlan).get("repliesDropped", 0)
    forged.sendto(relay_reply(net.client.link_local("eth0"), reply), ("ff02::1:2", 547, 0, scope))
    dropped(relay, vlan, before)
    with pytest.raises(BlockingIOError):
        victim.recv(2000)
    assert relay.get()["intfStatus"]["Vlan10"]["prefixBinding"] == {}
    assert routes(net.switch) == {}
    assert relay.counters("Vlan10").get("repliesForwarded") == 1
    victim.close()
    served6(net)


# Where the attacker sends a reply from, and to which address of the switch.
FORGED4 = [("Vlan10", "192.0.2.1"), ("Vlan20", "192.0.3.1"), ("Vlan20", "192.0.2.1")]


@pytest.mark.parametrize("server_vrf", [None, "red"])
@pytest.mark.parametrize("vlan,switch", FORGED4)
def test_a_rogue_dhcpv4_server_on_a_client_port_reaches_no_client(lab, vlan, switch, server_vrf):
    net = Attack(lab, server_vrf)
    kea4(net.server)
    relay = lab.relay(net.switch, net.state(informationOptOn=True))
    victim = Sniffer(net.client, "eth0")
    forged = udp(net.hosts[vlan], socket.AF_INET, "", 67)
    offer = bootp(2, "192.0.2.1", yiaddr="192.0.2.99", options=option4(53, b"\x02") + SERVER_ID)

    forged.sendto(offer, (switch, 67))
    dropped(relay, vlan, 0)
    assert victim.messages(4, "replies") == []
    assert relay.counters("Vlan10").get("repliesForwarded", 0) == 0
    assert Dhclient(net.client).lease() == "192.0.2.100"


# A client's own option 82, and what it would choose with it.
STEERING = {
    "link selection": (option4(5, socket.inet_aton("192.0.3.0")), {}),
    "vendor-specific": (option4(9, bytes.fromhex("00007ed9 08 0106") + b"Vlan20"),
                        {"vendorSpecificSubOptOn": True}),
}


@pytest.mark.parametrize("steering", STEERING)
def test_a_clients_own_option_82_does_not_choose_the_interface(lab, steering):
    net = Attack(lab)
    sub_option, settings = STEERING[steering]
    relay = lab.relay(net.switch, net.state(**settings))
    victim, neighbour = Sniffer(net.client, "eth0"), Sniffer(net.hosts["Vlan20"], "eth0")
    server = udp(net.server, socket.AF_INET, "", 67)
    client = net.client.packet_socket("eth0")

    client.send(dhcp4(extra=option4(82, sub_option)))
    request, sender = server.recvfrom(2000)
    assert option4(82, sub_option) in request
    server.sendto(b"\x02" + request[1:10] + b"\x80" + request[11:], sender)
    eventually(lambda: victim.messages(4, "replies"), "the offer at the client")
    assert neighbour.messages(4, "replies") == []
    assert relay.counters("Vlan10")["repliesForwarded"] == 1
    assert relay.counters("Vlan20").get("repliesForwarded", 0) == 0


@pytest.mark.parametrize("destination", ["192.0.3.255", "255.255.255.255", "224.0.0.1"])
def test_another_agents_request_is_never_broadcast(lab, destination):
    net = Attack(lab)
    relay = lab.relay(net.switch, net.state())
    neighbour = Sniffer(net.hosts["Vlan20"], "eth0")
    attacker = udp(net.hosts["Vlan10"], socket.AF_INET, "", 67)
    foreign = bootp(1, "172.16.0.1", options=option4(53, b"\x01"))

    attacker.sendto(foreign, (destination, 67))
    eventually(lambda: relay.counters("Vlan10").get("requestsDropped") == 1, "the drop")
    assert neighbour.messages(4, "requests") == []
    assert relay.counters("Vlan10")["requestsReceived"] == 1
    assert relay.counters().get("totalRequestsForwarded", 0) == 0
    kind = "multicast group" if destination.startswith("224.") else "broadcast address"
    assert f"previously relayed packet to {kind} {destination}" in relay.cli("trace").stdout


@pytest.mark.parametrize("giaddr", ["198.51.100.1", "192.0.2.1"])
def test_a_request_that_names_an_address_of_the_switch_as_giaddr_is_dropped(lab, giaddr):
    """The uplink, which relays for no client, or another client VLAN's gateway, given by a host on
    Vlan20, which is snooped and relays, to the server."""
    net = Attack(lab)
    state = net.state(informationOptOn=True)
    state["bridging/dhcpsnooping/config"] = {
        "snoopingEnabled": True, "informationOptionEnabled": True, "vlan": [20]}
    relay = lab.relay(net.switch, state)
    relay.wait_until_snooping(4)
    at_server = Sniffer(net.server, "eth0")
    host = net.hosts["Vlan20"].packet_socket("eth0")

    host.send(dhcp4(giaddr=giaddr, to=(b"\xff" * 6, net.SERVER)))
    eventually(lambda: relay.counters("Vlan20").get("requestsDropped") == 1, "the drop")
    assert f"dropping request packet already handled ( giaddr={giaddr} )" in relay.cli(
        "trace").stdout
    host.send(dhcp4())
    eventually(lambda: at_server.messages(4, "requests"), "the host's own request")
    assert [m[24:28] for m in at_server.messages(4, "requests")] == [socket.inet_aton("192.0.3.1")]
    assert relay.counters("Ethernet9")["requestsForwarded"] == 1


FORGED_FORWARDS = {
    # Vlan20's gateway and the uplink are the switch's, so the server would choose their subnets.
    "links-of-the-switch": [
        relay_forward(0, "2001:db8:b::1", option6(9, SOLICIT)),
        relay_forward(0, "2001:db8:f::1", option6(9, SOLICIT)),
        relay_forward(1, "::", option6(9, relay_forward(0, "2001:db8:b::1", option6(9, SOLICIT)))),
    ],
    "malformed": [
        relay_forward(0, "::", b""),
        relay_forward(0, "::", option6(18, b"port")),
        relay_forward(0, "::", option6(9, relay_forward(0, "::", option6(9, SOLICIT)))),
    ],
}


@pytest.mark.parametrize("snooped", [False, True], ids=["relayed", "snooped"])
@pytest.mark.parametrize("rule", FORGED_FORWARDS)
def test_a_hosts_relay_forward_is_held_to_what_a_relay_would_send(lab, rule, snooped):
    """A host on Vlan10 that poses as a relay, whether Vlan10 is snooped or not."""
    net = Attack(lab)
    state = net.state()
    if snooped:
        state["bridging/dhcpsnooping/dhcp6Config"] = {
            "snoopingEnabled": True, "remoteIdOptionEnabled": True, "vlan": [10]}
    relay = lab.relay(net.switch, state)
    if snooped:
        relay.wait_until_snooping(6)
    server = udp(net.server, socket.AF_INET6, "::", 547)
    host = net.hosts["Vlan10"]
    scope = host.ip_json("link show eth0")[0]["ifindex"]
    sender = host.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sender.bind((host.link_local("eth0"), 547, 0, scope))

    # Within its hop count, and for a link that is not the switch's, it is relayed.
    sound = relay_forward(1, "2001:db8:a::66",
                          option6(9, relay_forward(0, "::", option6(9, SOLICIT))))
    for forward in (*FORGED_FORWARDS[rule], sound):
        sender.sendto(forward, ("ff02::1:2", 547, 0, scope))
    assert server.recv(2000)[34:38 + len(sound)] == option6(9, sound)
    assert relay.counters("Vlan10")["requestsDropped"] == len(FORGED_FORWARDS[rule])


def test_a_relay_reply_leaves_only_by_the_interface_that_it_names(lab):
    """A server's Relay-Reply for Vlan10 whose peer is on another link: the server's, Vlan20's."""
    net = Attack(lab)
    relay = lab.relay(net.switch, net.state())
    server = udp(net.server, socket.AF_INET6, "::", 547)
    elsewhere = [udp(net.server, socket.AF_INET6, "::", 546),
                 udp(net.hosts["Vlan20"], socket.AF_INET6, "::", 546)]
    on_link = udp(net.hosts["Vlan10"], socket.AF_INET6, "::", 546)
    reply = b"\x07" + SOLICIT[1:]

    for peer in (net.SERVER6, "2001:db8:b::66"):
        server.sendto(relay_reply(peer, reply), ("2001:db8:f::1", 547))
    # A global peer on the link is served.
    server.sendto(relay_reply("2001:db8:a::66", reply), ("2001:db8:f::1", 547))
    assert on_link.recv(2000) == reply
    assert relay.counters("Vlan10")["repliesForwarded"] == 1
    assert relay.counters("Ethernet9")["repliesDropped"] == 2
    assert "is not reachable by Vlan10" in relay.cli("trace").stdout
    for socket_ in elsewhere:
        socket_.setblocking(False)
        with pytest.raises(BlockingIOError):
            socket_.recv(2000)


@pytest.mark.parametrize("server_vrf", [None, "red"])
def test_a_release_from_another_host_frees_nothing(lab, server_vrf):
    net = Attack(lab, server_vrf)
    kea6(net.server)
    relay = lab.relay(net.switch, net.state())
    client = Dhclient(net.client, "-6", "-P")
    prefix = client.lease()
    eventually(lambda: routes(net.switch) == {prefix: "Vlan10"}, "the route")
    [(_, binding)] = relay.get()["intfStatus"]["Vlan10"]["prefixBinding"].items()
    attacker = net.hosts["Vlan10"]
    scope = attacker.ip_json("link show eth0")[0]["ifindex"]
    forged = attacker.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    forged.bind((attacker.link_local("eth0"), 546, 0, scope))
    release = b"\x08\x00\x00\x08" + option6(1, bytes.fromhex(binding["duid"])) + ia_pd(
        prefix, binding["addrAttrs"]["iaid"], 0)

    forwarded = relay.counters("Ethernet9")["requestsForwarded"]
    forged.sendto(release, ("ff02::1:2", 547, 0, scope))
    eventually(lambda: relay.counters("Ethernet9")["requestsForwarded"] == forwarded + 1,
               "the release to be relayed")
    assert list(relay.get()["intfStatus"]["Vlan10"]["prefixBinding"]) == [prefix]
    assert routes(net.switch) == {prefix: "Vlan10"}
    client.release()
    eventually(lambda: routes(net.switch) == {}, "the client's own release")


@pytest.mark.parametrize("prefix", ["2001:db8:f::/64", "2001:db8:e::/47", "2001:db8:f:0:8000::/65"])
def test_a_prefix_that_meets_a_subnet_of_ours_is_bound_but_not_routed(lab, prefix):
    net = Attack(lab)
    address, length = prefix.split("/")
    pool = {"prefix": address, "prefix-len": int(length), "delegated-len": int(length)}
    Kea(net.server, 6, [{"subnet": "2001:db8:a::/64", "pd-pools": [pool],
                         "pools": [{"pool": "2001:db8:a::100-2001:db8:a::1ff"}]}])
    relay = lab.relay(net.switch, net.state())

    assert Dhclient(net.client, "-6", "-P").lease() == prefix
    eventually(lambda: list(relay.get()["intfStatus"]["Vlan10"]["prefixBinding"]) == [prefix],
               "the binding")
    assert routes(net.switch) == {}
    net.switch.run("ping", "-c1", "-w10", net.SERVER6)
    assert "meets subnet" in relay.cli("trace").stdout


def test_a_subnet_stays_guarded_while_its_link_is_down_and_its_address_tentative(lab):
    """Kea delegates Vlan20's own subnet to Vlan10's client."""
    net = Attack(lab)
    subnet, address = "2001:db8:b::/64", "2001:db8:b::1/64"
    pool = {"prefix": "2001:db8:b::", "prefix-len": 64, "delegated-len": 64}
    Kea(net.server, 6, [{"subnet": "2001:db8:a::/64", "pd-pools": [pool],
                         "pools": [{"pool": "2001:db8:a::100-2001:db8:a::1ff"}]}])
    relay = lab.relay(net.switch, net.state())

    def held():
        """How Vlan20 holds its address, as the relay has it."""
        status = relay.get("ip6/status")["intf"]["Vlan20"]
        return status["configuredAddr"].get(address), address in status["addr"]

    assert Dhclient(net.client, "-6", "-P").lease() == subnet
    eventually(lambda: list(relay.get()["intfStatus"]["Vlan10"]["prefixBinding"]) == [subnet],
               "the binding")
    assert routes(net.switch) == {}

    net.switch.ip("link set Ethernet3 down")
    eventually(lambda: held() == ({"linkUp": False, "tentative": False, "deprecated": False},
                                  False), "Vlan20 to lose its last port")
    assert routes(net.switch) == {}
    net.switch.ip("link set Ethernet3 up")
    eventually(lambda: held()[1], "Vlan20 to have its port again")

    # Without its address the subnet is no longer the switch's, and the client's route comes.
    net.switch.ip(f"addr del {address} dev Vlan20")
    eventually(lambda: routes(net.switch) == {subnet: "Vlan10"}, "the route without the subnet")
    # A minute of duplicate address detection.
    net.switch.sysctl("net.ipv6.conf.Vlan20.accept_dad=1", "net.ipv6.conf.Vlan20.dad_transmits=60",
                      "net.ipv6.neigh.Vlan20.retrans_time_ms=1000")
    net.switch.ip(f"addr add {address} dev Vlan20")
    eventually(lambda: routes(net.switch) == {}, "the route to go with the tentative address")
    assert held() == ({"linkUp": True, "tentative": True, "deprecated": False}, False)


def test_replies_come_by_every_way_of_a_multipath_route(lab):
    """The server is reached by Ethernet9 and Ethernet8, and answers by the second."""
    net = Attack(lab)
    lab.link(net.switch, "Ethernet8", net.server, "eth1")
    net.switch.address("Ethernet8", "198.51.101.1/24")
    net.server.address("eth1", "198.51.101.2/24")
    near, far = net.switch.link_local("Ethernet8"), net.server.link_local("eth1")
    net.switch.ip(f"route add {net.SERVER}/32 nexthop via {net.SERVER} dev Ethernet9"
                  " nexthop via 198.51.101.2 dev Ethernet8",
                  f"route add {net.SERVER6}/128 nexthop via {net.server.link_local('eth0')}"
                  f" dev Ethernet9 nexthop via {far} dev Ethernet8")
    net.server.ip("route add 192.0.2.0/24 via 198.51.101.1 dev eth1",
                  f"route add 2001:db8:f::1/128 via {near} dev eth1",
                  f"route add 2001:db8:a::/64 via {near} dev eth1")
    relay = lab.relay(net.switch, net.state())
    server = udp(net.server, socket.AF_INET, "", 67)

    victim = Sniffer(net.client, "eth0")
    net.client.packet_socket("eth0").send(dhcp4())
    request, sender = server.recvfrom(2000)
    server.sendto(b"\x02" + request[1:10] + b"\x80" + request[11:], sender)
    eventually(lambda: victim.messages(4, "replies"), "the DHCPv4 reply")
    served6(net)
    assert relay.counters("Ethernet8")["repliesReceived"] == 2
    assert relay.counters()["totalRepliesDropped"] == 0


GROUP = "ff05::1:3"
DUID = option6(1, bytes.fromhex("000300010200000000cc"))
# What Vlan20, where the attacker is, relays: DHCPv4 alone, nothing, or DHCPv6 turned off.
BESIDE = {"DHCPv4 only": {"serverIp": [{"ip": Campus.SERVER}]}, "unconfigured": None,
          "disabledV6": {"serverIp6": [{"ip": GROUP}], "disabledV6": True}}


def group_member(node, *devices):
    """A server's socket in the multicast group of DHCPv6 servers on `devices`."""
    server = udp(node, socket.AF_INET6, "::", 547, shared=True)
    for device in devices:
        index = node.ip_json(f"link show {device}")[0]["ifindex"]
        membership = ip_address(GROUP).packed + struct.pack("I", index)
        server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, membership)
    return server


def total_dropped(relay):
    return relay.counters().get("totalRepliesDropped", 0)


@pytest.mark.parametrize("beside", BESIDE)
def test_a_multicast_servers_reply_comes_only_by_the_way_to_its_group(lab, beside):
    net = Attack(lab)
    net.switch.ip("route add multicast ff05::/16 dev Ethernet9 table local")
    state = net.state()
    configs = state[CONFIG]["intfConfig"]
    configs["Vlan10"] = {"serverIp6": [{"ip": GROUP}], "route6Install": "pd"}
    configs.pop("Vlan20")
    if BESIDE[beside]:
        configs["Vlan20"] = BESIDE[beside]
    relay = lab.relay(net.switch, state)
    victim = net.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    victim.bind(("::", 546))
    victim.setblocking(False)
    forged = udp(net.hosts["Vlan20"], socket.AF_INET6, "2001:db8:b::66", 547)

    forged.sendto(relay_reply("fe80::c", b"\x07\x01\x02\x03" + DUID + ia_pd("2001:db8:77::/48")),
                  ("2001:db8:b::1", 547))
    eventually(lambda: total_dropped(relay) == 1, "the forged reply to be dropped")
    with pytest.raises(BlockingIOError):
        victim.recv(2000)
    assert relay.get()["intfStatus"]["Vlan10"].get("prefixBinding", {}) == {}
    assert routes(net.switch) == {}
    victim.close()

    # The group's members answer by its way.
    assert solicited(net, group_member(net.server, "eth0"))


def solicited(net, server):
    """Whether a client's Solicit, echoed by `server`, comes back to it."""
    client = net.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    client.bind(("::", 546))
    client.settimeout(2)
    scope = net.client.ip_json("link show eth0")[0]["ifindex"]
    client.sendto(SOLICIT, ("ff02::1:2", 547, 0, scope))
    echo6(server)
    try:
        return client.recv(2000) == b"\x07" + SOLICIT[1:]
    except TimeoutError:
        return False
    finally:
        client.close()


def forward_to_kea(group, kea, to_kea):
    """Passes what comes to the group on to Kea, and Kea's answers back to their relays."""
    relays = {}
    while True:
        ready, _, _ = select.select([group, to_kea], [], [])
        if group in ready:
            message, sender = group.recvfrom(4000)
            relays[message[2:18]] = sender
            to_kea.sendto(message, (kea, 547))
        if to_kea in ready:
            message = to_kea.recv(4000)
            if message[2:18] in relays:
                group.sendto(message, relays[message[2:18]])


def test_a_global_multicast_server_serves_with_no_other_setting(lab):
    net = Campus(lab)
    net.switch.ip("route add multicast ff05::/16 dev Ethernet9 table local")
    # Kea hears only its own addresses: one member of the group passes requests on to it.
    kea6(net.server)
    net.server.ip("addr add 2001:db8:f::3/64 dev eth0 nodad")
    to_kea = udp(net.server, socket.AF_INET6, "2001:db8:f::3", 547, shared=True)
    group = group_member(net.server, "eth0")
    threading.Thread(target=forward_to_kea, args=(group, net.SERVER6, to_kea), daemon=True).start()
    relay = lab.relay(net.switch, {CONFIG: {"serverIp6Global": [{"ip": GROUP}]}})

    assert ip_address(Dhclient(net.client, "-6").lease()) in ip_network("2001:db8:a::100/120")
    assert relay.counters("Ethernet9")["repliesReceived"] >= 2
    assert relay.get()["intfStatus"]["Ethernet9"]["usingGlobalModeServersV6"]


class Uplinks(Attack):
    """The attack's network, where the switch reaches the server by Ethernet8 too, and a third
    uplink, Ethernet7, leads to it as well but is no way of the switch to it.

    Ethernet8 [198.51.101.1, fe80::] -- eth1 server [198.51.101.2]
    Ethernet7 [198.51.102.1, fe80::] -- eth2 server [198.51.102.2]
    """

    def __init__(self, lab):
        super().__init__(lab)
        self.near, self.far = {}, {}
        for port, device, net in (("Ethernet8", "eth1", 101), ("Ethernet7", "eth2", 102)):
            lab.link(self.switch, port, self.server, device)
            self.switch.address(port, f"198.51.{net}.1/24")
            self.server.address(device, f"198.51.{net}.2/24")
            self.near[device] = self.switch.link_local(port)
            self.far[port] = self.server.link_local(device)
        self.far["Ethernet9"] = self.server.link_local("eth0")

    def answer_by(self, device):
        """The server answers the switch's client VLANs by `device`."""
        subnets = ("192.0.2.0/24", "192.0.3.0/24", "2001:db8:a::/64", "2001:db8:b::/64")
        if getattr(self, "answering", "eth0") != "eth0":
            self.server.ip(*(f"route del {subnet}" for subnet in subnets))
        self.answering = device
        if device != "eth0":
            net = 100 + int(device[-1])
            self.server.ip(*(f"route add {subnet} via 198.51.{net}.1 dev {device}"
                             for subnet in subnets[:2]),
                           *(f"route add {subnet} via {self.near[device]} dev {device}"
                             for subnet in subnets[2:]))


def served_by(net, relay, device, meanwhile=lambda: None):
    """Whether both families' replies are taken when the server answers by `device`; if not, both
    are dropped. `meanwhile` runs when the DHCPv4 request has come, before it is answered."""
    net.answer_by(device)
    before = total_dropped(relay)
    victim = Sniffer(net.client, "eth0")
    client = net.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    client.bind(("::", 546))
    client.setblocking(False)
    server4 = udp(net.server, socket.AF_INET, "", 67)
    server6 = udp(net.server, socket.AF_INET6, "::", 547)
    net.client.packet_socket("eth0").send(dhcp4())
    request, sender = server4.recvfrom(2000)
    meanwhile()
    server4.sendto(b"\x02" + request[1:10] + b"\x80" + request[11:], sender)
    client.sendto(SOLICIT, ("ff02::1:2", 547, 0, net.client.ip_json("link show eth0")[0]["ifindex"]))
    echo6(server6)
    got = {}

    def outcome():
        with contextlib.suppress(BlockingIOError):
            got[6] = client.recv(2000) == b"\x07" + SOLICIT[1:]
        got[4] = bool(victim.messages(4, "replies"))
        if got.get(6) and got[4]:
            return "taken"
        return total_dropped(relay) == before + 2 and "dropped"

    try:
        taken = eventually(outcome, f"the replies by {device}") == "taken"
    finally:
        for each in (client, server4, server6):
            each.close()
    assert total_dropped(relay) == before + (0 if taken else 2)
    assert taken or not got.get(6) and not got[4]
    return taken


@pytest.mark.parametrize("compat", [0, 1])
def test_replies_come_by_every_member_of_a_next_hop_group(lab, compat):
    net = Uplinks(lab)
    net.switch.run("sysctl", "-qw", f"net.ipv4.nexthop_compat_mode={compat}")
    net.switch.ip(f"nexthop add id 1 via {net.SERVER} dev Ethernet9",
                  "nexthop add id 2 via 198.51.101.2 dev Ethernet8", "nexthop add id 3 group 1/2",
                  f"route add {net.SERVER}/32 nhid 3",
                  f"nexthop add id 4 via {net.far['Ethernet9']} dev Ethernet9",
                  f"nexthop add id 5 via {net.far['Ethernet8']} dev Ethernet8",
                  "nexthop add id 6 group 4/5", f"route add {net.SERVER6}/128 nhid 6")
    relay = lab.relay(net.switch, net.state())

    assert served_by(net, relay, "eth0")
    assert served_by(net, relay, "eth1")
    assert not served_by(net, relay, "eth2")
    # The group loses a member, and the routes keep their group.
    net.switch.ip("nexthop replace id 3 group 1", "nexthop replace id 6 group 4")
    assert not served_by(net, relay, "eth1")
    assert served_by(net, relay, "eth0")


def test_the_way_to_a_server_is_followed_as_it_changes(lab):
    net = Uplinks(lab)
    net.switch.ip("route add multicast ff05::/16 dev Ethernet9 table local")
    state = net.state()
    configs = state[CONFIG]["intfConfig"]
    configs["Vlan20"] = {**configs["Vlan20"], "serverIp6": [{"ip": GROUP}]}
    relay = lab.relay(net.switch, state)
    assert served_by(net, relay, "eth0")

    moved = (f"route add {net.SERVER}/32 via 198.51.101.2 dev Ethernet8",
             f"route add {net.SERVER6}/128 via {net.far['Ethernet8']} dev Ethernet8")
    net.switch.ip(*moved)
    assert served_by(net, relay, "eth1")
    assert not served_by(net, relay, "eth0")
    net.switch.ip(f"route del {net.SERVER}/32", f"route del {net.SERVER6}/128")
    assert not served_by(net, relay, "eth1")
    assert served_by(net, relay, "eth0")
    net.switch.ip(*moved)
    assert served_by(net, relay, "eth1")

    # A multicast server's group moves too.
    eve = net.hosts["Vlan20"]
    answers = group_member(net.server, "eth0", "eth1")
    net.answer_by("eth0")

    def from_group():
        before = total_dropped(relay)
        asking = udp(eve, socket.AF_INET6, "2001:db8:b::66", 546)
        asking.setblocking(False)
        asking.sendto(SOLICIT, ("ff02::1:2", 547, 0, eve.ip_json("link show eth0")[0]["ifindex"]))
        echo6(answers)

        def outcome():
            with contextlib.suppress(BlockingIOError):
                return "taken" if asking.recv(2000) == b"\x07" + SOLICIT[1:] else "wrong"
            return total_dropped(relay) == before + 1 and "dropped"

        try:
            return eventually(outcome, "the group's reply") == "taken"
        finally:
            asking.close()

    assert from_group()
    net.switch.ip("route replace multicast ff05::/16 dev Ethernet8 table local")
    assert not from_group()
    net.answer_by("eth1")
    assert from_group()


def test_a_reply_follows_a_route_that_changed_while_its_request_was_out(lab):
    net = Uplinks(lab)
    relay = lab.relay(net.switch, net.state())
    assert served_by(net, relay, "eth0")
    moved = (f"route add {net.SERVER}/32 via 198.51.101.2 dev Ethernet8",
             f"route add {net.SERVER6}/128 via {net.far['Ethernet8']} dev Ethernet8")
    assert served_by(net, relay, "eth1", meanwhile=lambda: net.switch.ip(*moved))
    assert not served_by(net, relay, "eth0")


# Ways that the kernel chooses by the send's source, protocol or port: each leads the relayed
# requests of both families to the server by Ethernet8, where a plain question would say
# Ethernet9. A source-specific route serves DHCPv6, a rule by source DHCPv4.
BY_THE_SEND = {
    "from": ["rule add from 192.0.2.1 lookup 100", "-6 rule add from 2001:db8:a::1 lookup 100"],
    "dport": ["rule add ipproto udp dport 67 lookup 100",
              "-6 rule add ipproto udp dport 547 lookup 100"],
    "sport": ["rule add ipproto udp sport 67 lookup 100",
              "-6 rule add ipproto udp sport 547 lookup 100"],
    "source-specific": ["rule add from 192.0.2.1 lookup 100"],
}


@pytest.mark.parametrize("way", BY_THE_SEND)
def test_a_reply_is_taken_by_the_way_that_the_send_took(lab, way):
    net = Uplinks(lab)
    far = net.far["Ethernet8"]
    net.switch.ip(f"route add {net.SERVER}/32 via 198.51.101.2 dev Ethernet8 table 100",
                  f"route add {net.SERVER6}/128 via {far} dev Ethernet8 table 100")
    for rule in BY_THE_SEND[way]:
        net.switch.run("ip", *rule.split())
    if way == "source-specific":
        net.switch.ip(f"route add {net.SERVER6}/128 from 2001:db8:a::1/128 via {far}"
                      " dev Ethernet8")
    relay = lab.relay(net.switch, net.state())
    at_server = Sniffer(net.server, "eth1")

    assert served_by(net, relay, "eth1")
    assert at_server.messages(4, "requests") and at_server.messages(6, "requests")
    assert not served_by(net, relay, "eth0")


# A source of relayed requests that no device of the switch holds, to which the server's replies
# come back: by a local route of the local table, which makes it the kernel's own for its sends,
# or by a local route that a rule reads for what comes in from the uplinks alone, where it stays
# no address of the kernel's (asked about as lo would hand it in, which accept_local admits).
SOURCE = "203.0.113.5"
RECEIVED_AT = {
    "local": [f"route add local {SOURCE} dev lo"],
    "policy": [f"route add local {SOURCE} dev lo table 200",
               "rule add iif Ethernet8 lookup 200", "rule add iif Ethernet9 lookup 200"],
}


@pytest.mark.parametrize("received", RECEIVED_AT)
def test_a_reply_to_a_source_that_is_no_address_of_ours_is_taken_by_the_sends_way(lab, received):
    net = Uplinks(lab)
    net.switch.sysctl("net.ipv4.conf.lo.accept_local=1")
    net.switch.ip(f"route add {net.SERVER}/32 via 198.51.101.2 dev Ethernet8 table 100",
                  f"rule add from {SOURCE} lookup 100", *RECEIVED_AT[received])
    server = {"ip": net.SERVER, "srcIp": SOURCE}
    relay = lab.relay(net.switch, {CONFIG: {
        "intfConfig": {"Vlan10": {"serverIp": [server]}},
        "informationOptOn": True, "vendorSpecificSubOptOn": True}})
    at_server = Sniffer(net.server, "eth1")

    def served_by(device):
        switch = {"eth0": "198.51.100.1", "eth1": "198.51.101.1"}[device]
        net.server.ip(f"route replace {SOURCE}/32 via {switch} dev {device}")
        before = total_dropped(relay)
        victim = Sniffer(net.client, "eth0")
        with contextlib.closing(udp(net.server, socket.AF_INET, "", 67)) as server4:
            net.client.packet_socket("eth0").send(dhcp4())
            request, sender = server4.recvfrom(2000)
            assert sender == (SOURCE, 67)
            server4.sendto(b"\x02" + request[1:10] + b"\x80" + request[11:], sender)
            return eventually(lambda: (victim.messages(4, "replies") and "taken") or
                              (total_dropped(relay) == before + 1 and "dropped"),
                              f"the reply by {device}") == "taken"

    assert served_by("eth1")
    assert at_server.messages(4, "requests")
    assert not served_by("eth0")
