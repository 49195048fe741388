"""DHCPv6: a client gets an address, and with options 37 and 79 the one reserved for its MAC"""

from lab import Campus
from peers import Dhclient, kea6, kea6_by_relay_options
from telling import EXAMPLES, run_example, say, say_counters


def show(lab):
    say("network", "dhclient -- [Vlan10 2001:db8:a::1] switch [2001:db8:f::1] -- Kea 2001:db8:f::2")
    campus = Campus(lab)
    server = kea6(campus.server)
    relay = run_example(lab, campus.switch, "dhcpv6.json")
    client = Dhclient(campus.client, "-6")
    say("lease", client.lease())
    client.stop()
    server.stop()

    mac = campus.client.mac("eth0")
    say("Kea", f"now serves only requests with a Remote-Id, and reserves 2001:db8:a::79 for {mac}")
    kea6_by_relay_options(campus.server, mac, "2001:db8:a::79", "relay6[0].option[37].exists")
    say("relay", "dhcp-relay set examples/dhcpv6-options.json")
    relay.cli("set", str(EXAMPLES / "dhcpv6-options.json"))
    say("lease", Dhclient(campus.client, "-6").lease())
    say_counters(relay)
