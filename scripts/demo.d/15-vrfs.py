"""DHCPv4 across VRFs: the server is in the VRF red, where the client cannot reach it"""

from lab import Campus
from peers import Dhclient, kea4
from telling import run_example, say, say_counters, say_exchange


def show(lab):
    say("network", "dhclient -- [Vlan10, VRF default] switch [Ethernet9, VRF red] -- Kea")
    campus = Campus(lab, server_vrf="red")
    kea4(campus.server, **{"renew-timer": 2})
    relay = run_example(lab, campus.switch, "cross-vrf.json")

    client = Dhclient(campus.client)
    lease = client.wait_for("BOUND")
    seen = say_exchange(client)
    say("lease", f"{lease['new_ip_address']}, to be renewed at "
        f"{lease['new_dhcp_server_identifier']}: the relay stands in for the server")
    client.wait_for("RENEW")
    say_exchange(client, "renewal", seen)
    say_counters(relay)
