"""Delegated prefixes become kernel routes, and stay in step with their bindings."""

import time

import pytest
from lab import CONFIG, Campus, eventually
from peers import Dhclient, Kea, kea6

PEER = "ip/helper/dhcprelay/mlagStatus"


def relay_state():
    return {CONFIG: {"intfConfig": {"Vlan10": {
        "serverIp6": [{"ip": Campus.SERVER6}], "route6Install": "pd"}}}}


def routes(node):
    """The relay's routes: prefix to (next hop, device)."""
    return {route["dst"]: (route["gateway"], route["dev"])
            for route in node.ip_json("-6 route show proto 16 metric 19")}


def await_routes(node, expected):
    eventually(lambda: routes(node) == expected, f"the routes {str(expected)[:200]}")


def peer_bindings(hops, vrf="default"):
    """A state document in which the MLAG peer holds each prefix on Vlan10; None withdraws it."""
    return {PEER: {"intfStatus": {"Vlan10": {"prefixBinding": {
        prefix: hop and {"addrAttrs": {"clientAddr": hop, "validLifeTime": 1000,
                                       "allotmentTime": time.time(), "vrfName": vrf}}
        for prefix, hop in hops.items()}}}}}


class RouteMonitor:
    """The routes that the kernel deletes from now on."""

    MARK = "2001:db8:ffff::/64"

    def __init__(self, node):
        self.node, self.log = node, node.lab.directory("monitor") / "log"
        node.spawn("ip", "-6", "monitor", "route", log=self.log)
        self.deleted()

    def deleted(self):
        seen = self.log.read_text().count(self.MARK)

        def caught_up():
            self.node.ip(f"route add {self.MARK} dev lo", f"route del {self.MARK} dev lo")
            return self.log.read_text().count(self.MARK) > seen
        eventually(caught_up, "the route monitor")
        lines = map(str.split, self.log.read_text().splitlines())
        return {words[1] for words in lines if words[0] == "Deleted"} - {self.MARK}


@pytest.mark.parametrize("ending", ["release", "clear", "expiry"])
def test_delegated_prefix_is_routed_until_it_ends(lab, ending):
    net = Campus(lab)
    timers = {"renew-timer": 1, "rebind-timer": 2, "preferred-lifetime": 4, "valid-lifetime": 5}
    kea6(net.server, **timers if ending == "expiry" else {})
    relay = lab.relay(net.switch, relay_state())
    client = Dhclient(net.client, "-6", "-P")
    prefix = client.lease()
    await_routes(net.switch, {prefix: (net.client.link_local("eth0"), "Vlan10")})

    inside = prefix.split("/")[0] + "1"
    net.client.address("lo", f"{inside}/128")
    net.client.ip(f"route add default via {net.switch.link_local('Vlan10')} dev eth0")
    net.server.run("ping", "-c1", "-w10", inside)

    if ending == "release":
        client.release()
    elif ending == "clear":
        relay.configure({"clearPrefixBinding": 1})
    else:
        monitor = RouteMonitor(net.switch)
        renewals = len(client.events("RENEW6"))
        eventually(lambda: len(client.events("RENEW6")) > renewals + 1, "two renewals")
        assert not monitor.deleted()
        client.stop()
    await_routes(net.switch, {})
    assert relay.get()["intfStatus"]["Vlan10"]["prefixBinding"] == {}


def test_restart_keeps_live_routes_and_prunes_only_its_own(lab):
    net = Campus(lab)
    kea6(net.server)
    relay = lab.relay(net.switch, relay_state())
    prefix = Dhclient(net.client, "-6", "-P").lease()
    relay.kill()
    relay.start()
    live = {prefix: (net.client.link_local("eth0"), "Vlan10")}
    await_routes(net.switch, live)

    relay.kill()
    net.switch.ip("route add 2001:db8:901::/48 via fe80::9 dev Vlan10 proto 16 metric 19",
                  "route add 2001:db8:902::/48 via fe80::9 dev Vlan10 proto 16 metric 20",
                  "route add 2001:db8:903::/48 via fe80::9 dev Vlan10 proto 4 metric 19")
    monitor = RouteMonitor(net.switch)
    relay.start()
    await_routes(net.switch, live)
    assert monitor.deleted() == {"2001:db8:901::/48"}


@pytest.mark.parametrize("vlan10", [None, {"serverIp": [{"ip": Campus.SERVER}]}])
def test_a_restart_forgets_an_interface_whose_configuration_went_meanwhile(lab, vlan10):
    """No DHCPv6 relay runs after the restart. A stopped relay keeps the bindings and routes of an
    interface that is still configured, but not those of one that is not."""
    net = Campus(lab)
    kea6(net.server)
    relay = lab.relay(net.switch, relay_state())
    prefix = Dhclient(net.client, "-6", "-P").lease()
    live = {prefix: (net.client.link_local("eth0"), "Vlan10")}
    await_routes(net.switch, live)
    relay.stop()

    relay.state = {CONFIG: {"intfConfig": {"Vlan10": vlan10} if vlan10 else {}}}
    relay.start()
    status = relay.get()
    assert not status["dhcpRelayRunControlV6"]
    if vlan10:
        assert list(status["intfStatus"]["Vlan10"]["prefixBinding"]) == [prefix]
        assert routes(net.switch) == live
    else:
        assert status["intfStatus"] == {}
        await_routes(net.switch, {})


def test_routes_come_back_and_refused_ones_are_retried(lab):
    net = Campus(lab)
    many = {f"2001:db8:1:{n:x}::/64": "fe80::1" for n in range(1, 301)}
    relay = lab.relay(net.switch, {**relay_state(), **peer_bindings(many)})
    expected = {prefix: (hop, "Vlan10") for prefix, hop in many.items()}
    await_routes(net.switch, expected)

    net.switch.ip("link set Vlan10 down")
    eventually(lambda: "refuses the route" in relay.log.read_text(), "the refusal")
    net.switch.ip("link set Vlan10 up")
    await_routes(net.switch, expected)
    net.switch.ip("route del 2001:db8:1:1::/64")
    await_routes(net.switch, expected)
    # Another program's change to a route of ours is undone as its removal is.
    net.switch.ip("route replace 2001:db8:1:3::/64 via fe80::9 dev Vlan10 proto 16 metric 19",
                  "route replace 2001:db8:1:4::/64 via fe80::7 dev Vlan10 proto 16 metric 19")
    await_routes(net.switch, expected)

    # One place is another protocol's, and one route moves to a next hop that cannot be reached.
    taken, moved = "2001:db8:2::/64", "2001:db8:1:2::/64"
    net.switch.ip(f"route add {taken} via fe80::9 dev Vlan10 proto static metric 19")
    relay.set(peer_bindings({taken: "fe80::2", moved: "2001:db8:b::2"}))
    del expected[moved]
    await_routes(net.switch, expected)
    net.switch.ip(f"route del {taken} proto static", "addr add 2001:db8:b::1/64 dev Vlan10")
    await_routes(net.switch, {**expected, taken: ("fe80::2", "Vlan10"),
                              moved: ("2001:db8:b::2", "Vlan10")})

    relay.set({PEER: None})
    await_routes(net.switch, {})


def test_vrf_that_comes_later_gets_its_routes(lab):
    switch = lab.node("switch")
    prefix = "2001:db8:100::/56"
    relay = lab.relay(switch, {**relay_state(), **peer_bindings({prefix: "fe80::1"}, vrf="red")})
    red = lab.vrf("red")
    lab.link(red, "Vlan10", lab.node("client"), "eth0")
    await_routes(red, {prefix: ("fe80::1", "Vlan10")})
    assert routes(switch) == {}

    red.delete()
    eventually(lambda: "red" not in relay.get("routing6/vrf/input"), "the VRF's inputs to go")


def test_a_prefix_over_the_server_is_bound_but_not_routed(lab):
    """The server's network is not the switch's, and its pool starts with the prefix over it."""
    net = Campus(lab)
    server = "2001:db8:99::2"
    net.server.address("eth0", f"{server}/64")
    net.switch.ip(f"route add default via {net.server.link_local('eth0')} dev Ethernet9")
    pool = {"prefix": "2001:db8:99::", "prefix-len": 48, "delegated-len": 56}
    Kea(net.server, 6, [{"subnet": "2001:db8:a::/64", "pd-pools": [pool]}],
        interfaces=[f"eth0/{server}"])
    relay = lab.relay(net.switch, {CONFIG: {"intfConfig": {"Vlan10": {
        "serverIp6": [{"ip": server}], "route6Install": "pd"}}}})

    covering = Dhclient(net.client, "-6", "-P").lease()
    assert covering == "2001:db8:99::/56"
    eventually(lambda: covering in relay.get()["intfStatus"]["Vlan10"]["prefixBinding"],
               "the binding")
    assert routes(net.switch) == {}
    assert f"covers server {server}" in relay.cli("trace").stdout

    second = lab.node("second")
    lab.link(second, "eth0", net.switch, "Ethernet2")
    net.switch.ip("link set Ethernet2 master Vlan10")
    prefix = Dhclient(second, "-6", "-P").lease()
    assert prefix == "2001:db8:99:100::/56"
    await_routes(net.switch, {prefix: (second.link_local("eth0"), "Vlan10")})
    assert set(relay.get()["intfStatus"]["Vlan10"]["prefixBinding"]) == {covering, prefix}
    assert net.switch.ip_json(f"-6 route get {server}")[0]["dev"] == "Ethernet9"
