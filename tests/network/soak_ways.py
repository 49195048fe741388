"""A minute of load while the switch's routing churns; run it by hand, it is no part of the suite
(`scripts/build release` makes the load generator):

    scripts/test-network tests/network/soak_ways.py -s

The bench's load generator makes at least 1,000 exchanges a second in each family through the
relay (DHCPv6 with delegated prefixes, whose routes the relay installs), while on the switch an
address and a link flap (with DAD), 100,000 routes are added and deleted at once in a table that no
rule reads, the server's route is replaced and deleted, and a host on Vlan20 sends forged replies
in the server's name. No exchange may be lost, every forged reply must be dropped, and the
sanitizers (the lab reads the relay's log) report nothing.
"""

import os
import socket
import threading
import time
from pathlib import Path

from lab import Campus, eventually, run
from test_replies import SERVER_ID, Attack, bootp, option4, udp

SECONDS = 60
RATE = 1000
ROUTES = int(os.environ.get("SOAK_ROUTES", 100_000))
LOAD = Path(__file__).parents[2] / "build/release/bench/load"


def churn(net, stop):
    """Each of these runs until `stop` is set."""
    switch = net.switch

    def routes():
        added = [f"route add blackhole 10.{i >> 16}.{i >> 8 & 255}.{i & 255}/32 table 100"
                 for i in range(ROUTES)]
        deleted = [line.replace(" add ", " del ") for line in added]
        while not stop.is_set():
            switch.ip(*added)
            switch.ip(*deleted)
            stop.wait(1)

    def flaps():
        while not stop.is_set():
            switch.ip("addr add 203.0.113.1/24 dev Spare1", "addr add 2001:db8:99::1/64 dev Spare1")
            time.sleep(0.05)
            switch.ip("link set Spare1 down")
            time.sleep(0.05)
            switch.ip("link set Spare1 up", "addr flush dev Spare1")
            time.sleep(0.05)

    def server_route():
        while not stop.is_set():
            switch.ip(f"route replace {Campus.SERVER}/32 dev Ethernet9",
                      f"route replace {Campus.SERVER6}/128 dev Ethernet9")
            time.sleep(0.1)
            switch.ip(f"route del {Campus.SERVER}/32", f"route del {Campus.SERVER6}/128")
            time.sleep(0.1)

    return [threading.Thread(target=each, daemon=True) for each in (routes, flaps, server_route)]


def forge(net, stop, sent):
    """Offers in the server's name for Vlan10's client, from a host on Vlan20, 100 a second."""
    forged = udp(net.hosts["Vlan20"], socket.AF_INET, "", 67)
    offer = bootp(2, "192.0.2.1", yiaddr="192.0.2.99", options=option4(53, b"\x02") + SERVER_ID)
    while not stop.is_set():
        forged.sendto(offer, ("192.0.3.1", 67))
        sent[0] += 1
        time.sleep(0.01)


def paced(kind, stop, failures, done):
    """RATE exchanges a second of `kind`, a second's in one run of the load generator, which fails
    if one is lost; a run that is late is followed at once by the next."""
    start = time.monotonic()
    while not stop.is_set():
        result = run(*map(str, (LOAD, kind, RATE, 8, 200)), check=False)
        if result.returncode != 0:
            failures.append(f"{kind}: {result.stderr}")
        done[kind] = done.get(kind, 0) + RATE
        time.sleep(max(0.0, start + done[kind] / RATE - time.monotonic()))


def test_the_ways_hold_under_load_while_the_routing_churns(lab):
    net = Attack(lab)
    net.switch.ip("link add Spare1 type veth peer name Spare2", "link set Spare2 up",
                  "link set Spare1 up")
    net.switch.sysctl("net.ipv6.conf.Spare1.accept_dad=1")
    relay = lab.relay(net.switch, net.state())

    stop, sent = threading.Event(), [0]
    workers = [*churn(net, stop), threading.Thread(target=forge, args=(net, stop, sent),
                                                   daemon=True)]
    for worker in workers:
        worker.start()
    failures, done = [], {}
    load = [threading.Thread(target=paced, args=(kind, stop, failures, done))
            for kind in ("4", "pd")]
    start = time.monotonic()
    for worker in load:
        worker.start()
    time.sleep(SECONDS)
    stop.set()
    for worker in load:
        worker.join(300)
    seconds = time.monotonic() - start
    for worker in workers:
        worker.join(300)

    rates = {kind: count / seconds for kind, count in done.items()}
    print(f"exchanges a second, none lost: {rates}; notices lost",
          relay.log.read_text().count("route notices were lost"), "times")
    assert not failures, failures
    eventually(lambda: relay.counters("Vlan20").get("repliesDropped", 0) == sent[0],
               "every forged reply to be dropped")
    counters = relay.counters()
    print(f"forged replies: {sent[0]}; totals: {counters}")
    assert all(rate >= 0.99 * RATE for rate in rates.values()), rates
    assert counters["totalRepliesDropped"] == sent[0]
