"""DHCPv4: a client gets a lease from a server in another subnet"""

from lab import Campus
from peers import Dhclient, kea4
from telling import run_example, say, say_counters, say_exchange


def show(lab):
    say("network", "dhclient -- [Vlan10 192.0.2.1] switch [198.51.100.1] -- Kea 198.51.100.2")
    campus = Campus(lab)
    kea4(campus.server)
    relay = run_example(lab, campus.switch, "dhcpv4.json")

    client = Dhclient(campus.client)
    lease = client.wait_for("BOUND")
    say_exchange(client)
    say("lease", f"{lease['new_ip_address']} from server {lease['new_dhcp_server_identifier']}, "
        f"router {lease['new_routers']}, for {lease['new_dhcp_lease_time']} s")
    say_counters(relay)
