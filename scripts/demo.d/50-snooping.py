"""Snooping: the server learns the client's port, and its replies leave on that port alone"""

import re

from frames import Sniffer
from lab import Campus
from peers import Dhclient, kea4, kea6
from telling import run_example, say


def report(family, lease, sniffers):
    at_client, at_neighbour, at_server = sniffers
    arrived = at_server.messages(family, "requests")
    marks = {re.search(rb"Ethernet1:10|room-101", message)[0].decode() for message in arrived}
    say(f"DHCPv{family}", f"lease {lease}")
    say("", f"requests: {len(at_client.messages(family, 'requests'))} sent, "
        f"{len(arrived)} at the server, marked {', '.join(marks)}")
    say("", f"replies: {len(at_client.messages(family, 'replies'))} at the client, "
        f"{len(at_neighbour.messages(family, 'replies'))} at its neighbour")


def show(lab):
    say("network", "dhclient -- Ethernet1, neighbour -- Ethernet2 [Vlan10] switch -- Kea")
    campus, neighbour, local = Campus(lab), lab.node("neighbour"), lab.node("local")
    for node, port in ((neighbour, "Ethernet2"), (local, "Ethernet3")):
        lab.link(node, "eth0", campus.switch, port)
        campus.switch.ip(f"link set {port} master Vlan10")

    def take_lease(relay, family, server):
        relay.wait_until_snooping(family)
        sniffers = [Sniffer(node, "eth0") for node in (campus.client, neighbour, server)]
        client = Dhclient(campus.client, f"-{family}")
        report(family, client.lease(), sniffers)
        client.stop()

    kea4(campus.server)
    kea6(campus.server)
    relay = run_example(lab, campus.switch, "snooping.json")
    for family in (4, 6):
        take_lease(relay, family, campus.server)
    relay.stop()

    say("network", "now without a relay: another Kea is in the VLAN, on Ethernet3")
    local.address("eth0", "192.0.2.2/24")
    kea4(local, pool="192.0.2.200-192.0.2.249", socket_type="raw")
    take_lease(run_example(lab, campus.switch, "snooping-bridging.json"), 4, local)
