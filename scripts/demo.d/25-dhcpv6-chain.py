"""DHCPv6 through two relays, the second of which has the server in the VRF red"""

from lab import Chain
from peers import Dhclient, kea6
from telling import run_example, say, say_counters


def show(lab):
    say("network", "dhclient -- [Vlan10] switch -- [eth0] core [Ethernet2, VRF red] -- Kea")
    chain = Chain(lab, server_vrf="red")
    kea6(chain.server)
    run_example(lab, chain.switch, "dhcpv6.json")
    core = run_example(lab, chain.core, "dhcpv6-cross-vrf.json")

    say("lease", Dhclient(chain.client, "-6").lease())
    say_counters(core)
