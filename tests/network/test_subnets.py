"""Smart relay and all-subnets relay: Kea serves only the second subnet of the clients' VLAN."""

from ipaddress import ip_address, ip_network

from lab import CONFIG, Campus, eventually
from peers import Dhclient, kea4, kea6


def test_smart_relay_reaches_the_secondary_subnet(lab):
    net = Campus(lab)
    net.switch.address("Vlan10", "203.0.113.1/24")
    kea4(net.server, "203.0.113.0/24", "203.0.113.100-203.0.113.199", "203.0.113.1")
    relay = lab.relay(net.switch, {CONFIG: {
        "intfConfig": {"Vlan10": {"serverIp": [{"ip": net.SERVER}], "smartRelay": "on"}}}})

    client = Dhclient(net.client, "-4")
    assert ip_address(client.lease()) in ip_network("203.0.113.0/24")
    assert client.log.read_text().count("DHCPDISCOVER") >= 4
    assert relay.counters()["numSmartRelayedHosts"] == 0


def test_all_subnets_relay_reaches_the_second_subnet_and_renews_there(lab):
    net = Campus(lab)
    kea = kea6(net.server, "2001:db8:b::/64", "2001:db8:b::100-2001:db8:b::1ff",
               **{"renew-timer": 1})
    relay = lab.relay(net.switch, {CONFIG: {
        "allSubnetsV6Global": True,
        "intfConfig": {"Vlan10": {"serverIp6": [{"ip": net.SERVER6}]}}}})
    net.switch.address("Vlan10", "2001:db8:b::1/64")

    client = Dhclient(net.client, "-6")
    assert ip_address(client.lease(timeout=60)) in ip_network("2001:db8:b::/64")
    eventually(lambda: "DHCP6_LEASE_RENEW" in kea.log.read_text(), "a renewal")
    # The Advertise has ended the state of the Solicits; that of the Renews remains.
    assert relay.counters()["numAllSubnetsHostsv6"] == 1
