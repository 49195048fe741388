"""Flood restriction on a real bridge, and the kernel switches."""

import json

import pytest
from frames import Sniffer, dhcp4, dhcp6
from lab import CONFIG, Campus, eventually

SERVERS = {"intfConfig": {"Vlan10": {"serverIp": [{"ip": Campus.SERVER}],
                                     "serverIp6": [{"ip": Campus.SERVER6}]}}}


@pytest.mark.parametrize("family", [4, 6])
def test_a_restricted_request_reaches_the_server_and_no_neighbour(lab, family):
    campus, neighbour = Campus(lab), lab.node("neighbour")
    lab.link(neighbour, "eth0", campus.switch, "Ethernet2")
    campus.switch.ip("link set Ethernet2 master Vlan10")
    relay = lab.relay(campus.switch, {CONFIG: SERVERS})
    client = campus.client.packet_socket("eth0")
    at_neighbour, at_server = Sniffer(neighbour, "eth0"), Sniffer(campus.server, "eth0")
    request = dhcp4 if family == 4 else dhcp6

    def slice_reports(restricting):
        report = {"nftables": {"reqFloodDisabled": restricting}}
        eventually(lambda: relay.get("ip/helper/dhcprelay/hardware/status") == report)
        assert relay.get()["dhcpReqFloodRestrictRunControl"] == restricting
        assert bool(campus.switch.run("nft", "list", "tables").stdout) == restricting

    def is_flooded():
        """The bridge has flooded a frame, or not, before the relay gets it."""
        flooded = len(at_neighbour.messages(family, "requests"))
        relayed = len(at_server.messages(family, "requests"))
        client.send(request())
        eventually(lambda: len(at_server.messages(family, "requests")) == relayed + 1)
        return len(at_neighbour.messages(family, "requests")) > flooded

    slice_reports(False)
    assert is_flooded()

    relay.configure({"reqFloodDisableVlan": [10]})
    slice_reports(True)
    assert not is_flooded()
    client.send(bytes.fromhex(neighbour.mac("eth0").replace(":", "")) + request()[6:])
    eventually(lambda: len(at_neighbour.messages(family, "requests")) == 2, "a unicast request")

    relay.state[CONFIG] = {**SERVERS, "reqFloodDisableVlan": [10]}
    relay.kill()
    assert not campus.switch.run("nft", "list", "tables").stdout
    relay.start()
    slice_reports(True)
    assert not is_flooded()

    relay.configure({"reqFloodDisableVlan": []})
    slice_reports(False)
    assert is_flooded()
    assert len(at_server.messages(family, "requests")) == 4


@pytest.mark.parametrize("name", ['Eth"2', "Eth*2", "Eth\\2", "Eth\x012"])
def test_a_port_whose_name_nftables_cannot_quote_is_left_out_and_the_others_restricted(lab, name):
    """The kernel allows names that would end a quoted string, or be read as a pattern."""
    campus, neighbour = Campus(lab), lab.node("neighbour")
    neighbour.run("ip", "link", "add", "eth0", "type", "veth", "peer", "name", name, "netns",
                  campus.switch.name)
    neighbour.run("ip", "link", "set", "eth0", "up")
    campus.switch.run("ip", "link", "set", name, "master", "Vlan10", "up")
    relay = lab.relay(campus.switch, {CONFIG: {**SERVERS, "reqFloodDisableVlan": [10]}})
    eventually(lambda: f"cannot filter DHCP on port {name}: nftables cannot express its name"
               in relay.log.read_text(), "the port to be turned away")
    eventually(lambda: relay.get("ip/helper/dhcprelay/hardware/status")
               == {"nftables": {"reqFloodDisabled": True}}, "the restriction")

    listed = campus.switch.run("nft", "-j", "list", "set", "bridge", "dhcp_relay",
                               "flood_restricted").stdout
    assert [item["set"].get("elem") for item in json.loads(listed)["nftables"]
            if "set" in item] == [["Ethernet1"]]
    at_neighbour, at_server = Sniffer(neighbour, "eth0"), Sniffer(campus.server, "eth0")
    campus.client.packet_socket("eth0").send(dhcp4())
    eventually(lambda: at_server.messages(4, "requests"), "the relayed request")
    assert not at_neighbour.messages(4, "requests")


def test_kernel_switches_are_recorded(lab):
    switch = lab.node("switch")
    relay = lab.relay(switch, {CONFIG: {"alwaysOn": True, "mlagPeerLinkReqDisable": True}})
    assert "fabric" in relay.get("kni/ns/default/status")["interfaceByDeviceName"]
    assert relay.get("fabric/switches") == {
        "vxlan_dhcp_her_suppress": 0, "mlag_peer_link_dhcp_suppress": 1, "dhcp_copy_to_fabric": 0}

    relay.set({CONFIG: {"mlagPeerLinkReqDisable": False, "tunnelReqDisable": True},
               "iplocking/ipLockingStatus": {"ipLockingEnabled": True}})
    assert relay.get("fabric/switches") == {
        "vxlan_dhcp_her_suppress": 1, "mlag_peer_link_dhcp_suppress": 0, "dhcp_copy_to_fabric": 1}
    assert [link["ifname"] for link in switch.ip_json("link show")] == ["lo"]
