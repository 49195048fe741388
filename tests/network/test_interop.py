"""Other clients and servers through the relay: each pair in each family that both speak."""

import ipaddress

import pytest
from frames import Sniffer
from lab import CONFIG, Campus, eventually
from peers import Dhclient, Dhcpcd, Udhcpc, dhcpd4, dhcpd6, kea4, kea6
from test_delegation import await_routes

SERVERS = {4: {"kea": kea4, "dhcpd": dhcpd4}, 6: {"kea": kea6, "dhcpd": dhcpd6}}
CLIENTS = {4: ["dhclient", "dhcpcd", "udhcpc"], 6: ["dhclient", "dhcpcd"]}  # No udhcpc6 in Debian.
PAIRS = [(family, server, client)
         for family in (4, 6) for server in SERVERS[family] for client in CLIENTS[family]]
POOLS = {4: ("192.0.2.100", "192.0.2.199"), 6: ("2001:db8:a::100", "2001:db8:a::1ff")}
# The /56 prefixes that either server delegates.
DELEGATED = ipaddress.ip_network("2001:db8:100::/40")


def options(family, message):
    """The options of a DHCPv4 message, or of a DHCPv6 relay message, by code."""
    found, at = {}, 240 if family == 4 else 34
    while at < len(message):
        if family == 4:
            if message[at] in (0, 255):
                at += 1
                continue
            code, length, at = message[at], message[at + 1], at + 2
        else:
            code, length = (int.from_bytes(message[at + i:at + i + 2], "big") for i in (0, 2))
            at += 4
        found[code] = message[at:at + length]
        at += length
    return found


def start(node, family, name):
    if name == "dhclient":
        return Dhclient(node, *(["-6", "-N", "-P"] if family == 6 else []))
    return Dhcpcd(node, family) if name == "dhcpcd" else Udhcpc(node)


def leased(client, family):
    """The client's address, and for IPv6 its delegated prefix, as each client tells them."""
    if isinstance(client, Udhcpc):
        return client.lease()["ip"], None
    if isinstance(client, Dhcpcd):
        bound = client.lease()
        if family == 4:
            return bound["new_ip_address"], None
        return bound["new_dhcp6_ia_na1_ia_addr1"], "{}/{}".format(
            bound["new_dhcp6_ia_pd1_prefix1"], bound["new_dhcp6_ia_pd1_prefix1_length"])
    if family == 4:
        return client.wait_for("BOUND")["new_ip_address"], None
    # dhclient tells of the address and the prefix in one event each.
    eventually(lambda: len(client.events("BOUND6")) >= 2, "dhclient's address and prefix")
    bound = {key: value for event in client.events("BOUND6") for key, value in event.items()}
    return bound["new_ip6_address"], bound["new_ip6_prefix"]


@pytest.mark.parametrize("family, server, client", PAIRS)
def test_a_client_gets_a_lease_from_a_server_through_the_relay(lab, family, server, client):
    net = Campus(lab)
    uplink, downlink = Sniffer(net.switch, "Ethernet9"), Sniffer(net.client, "eth0")
    SERVERS[family][server](net.server)
    servers = {"serverIp6": [{"ip": Campus.SERVER6}], "route6Install": "pd"} if family == 6 else {
        "serverIp": [{"ip": Campus.SERVER}]}
    relay = lab.relay(net.switch, {CONFIG: {"intfConfig": {"Vlan10": servers},
                                            "informationOptOn": True}})

    address, prefix = leased(start(net.client, family, client), family)
    first, last = map(ipaddress.ip_address, POOLS[family])
    assert first <= ipaddress.ip_address(address) <= last
    if family == 6:
        assert ipaddress.ip_network(prefix).prefixlen == 56
        assert ipaddress.ip_network(prefix).subnet_of(DELEGATED)
        await_routes(net.switch, {prefix: (net.client.link_local("eth0"), "Vlan10")})

    # What the relay adds reaches the server and comes back, and the client never sees it.
    added = 82 if family == 4 else 18  # Option 82, or the interface id.
    relayed, answered = uplink.messages(family, "requests"), uplink.messages(family, "replies")
    assert relayed and answered
    sent = {options(family, message)[added] for message in relayed}
    assert len(sent) == 1
    assert [options(family, message).get(added) for message in answered] == [*sent] * len(answered)
    got = downlink.messages(family, "replies")
    assert got and all(message[0] in (2, 7) for message in got)
    if family == 4:
        assert not [message for message in got if added in options(4, message)]

    def counted():
        counters = relay.counters()
        uplink_counters, downlink_counters = (counters["counterIntfStatus"][intf]
                                              for intf in ("Ethernet9", "Vlan10"))
        return ((uplink_counters["requestsForwarded"], uplink_counters["repliesReceived"],
                 downlink_counters["repliesForwarded"], counters["totalRepliesDropped"]) ==
                (len(uplink.messages(family, "requests")), len(uplink.messages(family, "replies")),
                 len(downlink.messages(family, "replies")), 0))
    eventually(counted, "the counters to match what was seen")
