"""Prefix delegation: the prefix that a client is given becomes a kernel route"""

from lab import Campus, eventually
from peers import Dhclient, kea6
from telling import run_example, say


def show(lab):
    say("network", "dhclient -6 -P -- [Vlan10] switch [2001:db8:f::1] -- Kea 2001:db8:f::2")
    campus = Campus(lab)
    kea6(campus.server)
    run_example(lab, campus.switch, "prefix-delegation.json")

    client = Dhclient(campus.client, "-6", "-P")
    prefix = client.lease()
    say("prefix", prefix)

    def route():
        return campus.switch.run("ip", "-6", "route", "show", prefix).stdout.strip()
    say("route", eventually(route, "the route"))

    inside = prefix.split("/")[0] + "1"
    campus.client.address("lo", f"{inside}/128")
    campus.client.ip(f"route add default via {campus.switch.link_local('Vlan10')} dev eth0")
    campus.server.run("ping", "-c1", "-w10", inside)
    say("ping", f"the server reaches {inside}")

    client.release()
    eventually(lambda: not route(), "the route to go")
    say("release", "the route is gone")
