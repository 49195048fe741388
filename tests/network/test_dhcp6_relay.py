"""The DHCPv6 relay between real clients and servers."""

import contextlib
import signal
import socket
import struct
from ipaddress import ip_address, ip_network

import pytest
from lab import CONFIG, Campus, Chain, eventually
from peers import Dhclient, Kea, kea6, kea6_by_relay_options

POOL = ip_network("2001:db8:a::100/120")
GROUPS = "ip6/multicastGroups/application/dhcprelay"
SOLICIT = bytes.fromhex("01 010203 0001 000a 0003 0001 02000000cc01")


def relaying(server, intf="Vlan10", **settings):
    return {CONFIG: {"intfConfig": {intf: {"serverIp6": [server]}}, **settings}}


def options(relay_message):
    """A relay message's options by code, in their order."""
    found, rest = {}, relay_message[34:]
    while rest:
        code, length = struct.unpack_from("!HH", rest)
        found[code], rest = rest[4:4 + length], rest[4 + length:]
    return found


def listener(node, port):
    made = node.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    made.bind(("::", port))
    return made


def index_of(node, device):
    return node.ip_json(f"link show {device}")[0]["ifindex"]


def answer(server):
    """Answers one Relay-Forward with itself as a Relay-Reply that holds a Reply, and returns it."""
    forward, sender = server.recvfrom(2000)
    server.sendto(b"\x0d" + forward[1:38] + b"\x07" + forward[39:], sender)
    return forward


@pytest.mark.parametrize("server_vrf", [None, "red"])
def test_client_gets_an_address(lab, server_vrf):
    net = Campus(lab, server_vrf)
    kea6(net.server)
    relay = lab.relay(net.switch, relaying({"ip": net.SERVER6, "vrf": server_vrf or "default"}))

    assert ip_address(Dhclient(net.client, "-6").lease()) in POOL
    assert relay.counters("Vlan10")["repliesForwarded"] >= 2
    assert relay.counters("Ethernet9")["requestsForwarded"] >= 2
    assert relay.get(GROUPS)["mcaddr"] == [{"intfId": "Vlan10", "addr": "ff02::1:2"}]
    without_vss = [{"vrf": server_vrf, "ip": net.SERVER6}] if server_vrf else []
    assert relay.get()["vssSubOptUnsupportedServers"]["serverIp6"] == without_vss


@pytest.mark.parametrize("server_vrf", [None, "red"])
def test_server_knows_the_client_by_options_37_and_79(lab, server_vrf):
    net = Campus(lab, server_vrf)
    remote_id = "00007ed9" "00030001" "0200000000aa" + b":sw1:Vlan10".hex()
    kea6_by_relay_options(net.server, net.client.mac("eth0"), "2001:db8:a::79",
                          f"relay6[0].option[37].hex == 0x{remote_id}")
    lab.relay(net.switch, {
        **relaying({"ip": net.SERVER6, "vrf": server_vrf or "default"},
                   clientLinkLayerAddrOptOn=True, remoteIdEncodingFormat="%m:%h:%p"),
        "hardware/entmib": {"systemMacAddr": "02:00:00:00:00:aa"},
        "sys/net/status": {"hostname": "sw1"}})

    assert Dhclient(net.client, "-6").lease() == "2001:db8:a::79"


def test_chain_of_two_relays(lab):
    net = Chain(lab)
    kea6(net.server)
    lab.relay(net.switch, relaying({"ip": net.SERVER6}))
    second = lab.relay(net.core, relaying({"ip": "2001:db8:e::2"}, intf="eth0"))

    assert ip_address(Dhclient(net.client, "-6").lease()) in POOL
    assert second.counters("eth0")["repliesForwarded"] >= 2


def test_a_chain_whose_first_relay_names_a_link_local_address(lab):
    """Vlan10 has only the usual link-local gateway, fe80::1, which the first relay names as the
    link address. The second relay holds fe80::1 too, on another link: a link-local address names
    no link beyond its own. The server, which takes no link-local link address either, serves the
    chain from the subnet of its own interface."""
    net = Chain(lab)
    net.switch.ip("addr del 2001:db8:a::1/64 dev Vlan10", "addr flush dev Vlan10 scope link",
                  "addr add fe80::1/64 dev Vlan10 nodad")
    net.core.ip("addr add fe80::1/64 dev Ethernet2 nodad")
    Kea(net.server, 6, [{"subnet": str(POOL.supernet(new_prefix=64)),
                         "pools": [{"pool": f"{POOL[0]}-{POOL[-1]}"}],
                         "interface": "eth0"}])
    first = lab.relay(net.switch, relaying({"ip": net.SERVER6}))
    second = lab.relay(net.core, relaying({"ip": "2001:db8:e::2"}, intf="eth0"))

    assert ip_address(Dhclient(net.client, "-6").lease()) in POOL
    assert first.counters("Vlan10")["repliesForwarded"] >= 2
    assert second.counters("eth0")["repliesForwarded"] >= 2
    assert second.counters("eth0").get("requestsDropped", 0) == 0


def next_hops(node):
    """The routes of delegated prefixes, by prefix."""
    return {route["dst"]: route["gateway"] for route in node.ip_json("-6 route show proto 16")}


@pytest.mark.parametrize("src_intf", [{"srcIntf": "Ethernet9"}, {}],
                         ids=["from-their-link", "by-default"])
def test_the_second_relay_of_a_chain_routes_a_prefix_sent_from_their_link(lab, src_intf):
    net = Chain(lab)
    kea6(net.server)
    lab.relay(net.switch, relaying({"ip": net.SERVER6, **src_intf}))
    state = relaying({"ip": "2001:db8:e::2"}, intf="eth0")
    state[CONFIG]["intfConfig"]["eth0"]["route6Install"] = "pd"
    second = lab.relay(net.core, state)

    prefix = Dhclient(net.client, "-6", "-P").lease()
    if src_intf:
        eventually(lambda: next_hops(net.core) == {prefix: "2001:db8:f::1"}, "the route")
    else:
        warning = f"prefix {prefix} on eth0 gets no route: its next hop 2001:db8:a::1 is not on"
        eventually(lambda: warning in second.log.read_text(), "the warning")
        assert next_hops(net.core) == {}


def test_multicast_server_and_traffic_class(lab):
    net = Campus(lab)
    net.switch.ip("route add multicast ff05::/16 dev Ethernet9 table local")
    server, client = listener(net.server, 547), listener(net.client, 546)
    group = ip_address("ff05::1:3").packed + struct.pack("I", index_of(net.server, "eth0"))
    server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, group)
    client.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVTCLASS, 1)
    lab.relay(net.switch, relaying({"ip": "ff05::1:3"}, dscpV6=46))

    # Twice: the second request must not follow the first reply out of the client's interface.
    for _ in range(2):
        client.sendto(SOLICIT, ("ff02::1:2", 547, 0, index_of(net.client, "eth0")))
        assert answer(server)[:2] == bytes([12, 32])
        reply, [(_, _, traffic_class)], _, sender = client.recvmsg(2000, 64)
        assert reply == b"\x07" + SOLICIT[1:]
        assert struct.unpack("i", traffic_class) == (184,)
        assert sender[:2] == (net.switch.link_local("Vlan10"), 547)


def test_keeps_relaying_while_the_device_changes(lab):
    net, red = Campus(lab), lab.vrf("red")
    net.switch.ip("link del Vlan10")
    state = relaying({"ip": net.SERVER6}, clientLinkLayerAddrOptOn=True)
    configs = state[CONFIG]["intfConfig"]
    configs.update(Ethernet1=configs["Vlan10"], Ethernet0=configs["Vlan10"])
    server, client = listener(net.server, 547), listener(net.client, 546)
    server.settimeout(0.2)
    relay = lab.relay(net.switch, state)

    def relayed_from(intf, vrf):
        with contextlib.suppress(OSError):
            client.sendto(SOLICIT, ("ff02::1:2", 547, 0, index_of(net.client, "eth0")))
            return options(server.recv(2000))[18] == bytes(
                [1, len(intf), *intf.encode(), 2, len(vrf), *vrf.encode()])

    net.switch.ip("link set Ethernet1 address 02:00:00:00:00:11")
    eventually(lambda: relayed_from("Ethernet1", "default"), "relaying after a new MAC")
    net.switch.ip("link set Ethernet1 down", "link set Ethernet1 name Ethernet0",
                  "link set Ethernet0 up")
    eventually(lambda: relayed_from("Ethernet0", "default"), "relaying after a new name")
    net.switch.ip(f"link set Ethernet0 netns {red.name}")
    red.ip("link set Ethernet0 up")
    eventually(lambda: relayed_from("Ethernet0", "red"), "relaying in another VRF")

    # Each costs the device its multicast groups, and leaves it with the index and name that it had.
    def away_and_back():
        red.ip("link set Ethernet0 netns switch")
        net.switch.ip(f"link set Ethernet0 netns {red.name}")
        red.ip("link set Ethernet0 up")

    def through_a_small_mtu():
        red.ip("link set Ethernet0 mtu 1000", "link set Ethernet0 mtu 1500")

    for change in (away_and_back, through_a_small_mtu):
        relay.process.send_signal(signal.SIGSTOP)
        change()
        relay.process.send_signal(signal.SIGCONT)
        red.link_local("Ethernet0")
        relay.get()  # Whatever was on its way has been relayed now.
        with contextlib.suppress(TimeoutError):
            while server.recv(2000):
                pass
        eventually(lambda: relayed_from("Ethernet0", "red"), f"relaying after {change.__name__}")


def test_relays_with_option_79_on_4094_interfaces(lab):
    net = Campus(lab)
    # Named to come first, so that the client's interface is the last to join and to be captured.
    many = [f"Ethernet{number}" for number in range(100, 100 + 4094)]
    net.switch.ip(*(f"link add {a} type veth peer name {b}" for a, b in zip(many[::2], many[1::2])))
    state = relaying({"ip": net.SERVER6}, clientLinkLayerAddrOptOn=True)
    configs = state[CONFIG]["intfConfig"]
    configs.update(dict.fromkeys(many, configs["Vlan10"]))
    server, client = listener(net.server, 547), listener(net.client, 546)
    relay = lab.relay(net.switch, state)
    eventually(lambda: len(relay.get(GROUPS)["mcaddr"]) == len(configs), "every membership")

    client.sendto(SOLICIT, ("ff02::1:2", 547, 0, index_of(net.client, "eth0")))
    added = options(answer(server))
    assert list(added) == [9, 79, 18]
    assert added[79][2:].hex(":") == net.client.mac("eth0")
    assert client.recv(2000) == b"\x07" + SOLICIT[1:]
