"""Clients behind a remote tunnel endpoint."""

import socket
import struct

import pytest
from frames import CLIENT_MAC, Sniffer, dhcp4, dhcp6
from lab import CONFIG, Campus, eventually
from peers import Dhclient, kea4, kea6

TUNNELS = "interface/status/eth/vxlan"
LOCAL, VIRTUAL, REMOTE = "203.0.113.1", "203.0.113.100", "203.0.113.2"


class Overlay(Campus):
    """The campus and a remote endpoint. The underlay is a bridge: a packet passes two devices."""

    def __init__(self, lab, config, **tunnel):
        super().__init__(lab)
        self.remote = lab.node("remote")
        lab.link(self.remote, "eth0", self.switch, "Ethernet5")
        self.switch.bridge("Vlan99", ["Ethernet5"],
                           [f"{LOCAL}/24", f"{VIRTUAL}/24", "2001:db8:e::1/64"])
        self.remote.address("eth0", f"{REMOTE}/24", "2001:db8:e::2/64")
        self.remote.ip(f"route add default via {LOCAL}")
        self.relay = lab.relay(self.switch, {
            TUNNELS: {"vtiStatus": {"Vxlan1": {
                "localVtepAddr": LOCAL, "vlanToVniMap": {"10": {"vni": 5010}}, **tunnel}}},
            CONFIG: {"intfConfig": {"Vlan10": {"serverIp": [{"ip": self.SERVER}],
                                               "serverIp6": [{"ip": self.SERVER6}]}}, **config}})
        eventually(self.has_trap, "the device vxlan")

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
    trap.setblocking(False)
    assert [trap.recv(2000)[12:16].hex() for _ in range(4)] == ["10450000"] * 4
    with pytest.raises(BlockingIOError):
        trap.recv(2000)

    net.relay.configure({"tunnelReqDisable": False})
    eventually(lambda: not net.has_trap())
    net.switch.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("", 4789))
