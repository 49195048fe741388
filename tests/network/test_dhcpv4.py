"""The DHCPv4 relay between dhclient and Kea, and against what else a network sends it."""

import re
import select
import socket
import struct
import threading

import pytest
from frames import Sniffer, dhcp4, dhcp6, option4
from lab import CONFIG, Campus, eventually, run
from peers import Dhclient, kea4
from test_interop import options
from test_sizes import OfferingServer

GATEWAY = "192.0.2.1"


def relaying(intf_config, **settings):
    return {CONFIG: {"intfConfig": {"Vlan10": intf_config}, **settings}}


def message(options=b"\x35\x01\x01\xff", giaddr="0.0.0.0"):
    header = struct.pack("!4B20x4s", 1, 1, 6, 0, socket.inet_aton(giaddr)) + b"\x02\0\0\0\0\x07"
    return header.ljust(236, b"\0") + b"\x63\x82\x53\x63" + options


def udp_socket(node, port, address=""):
    made = node.socket(socket.AF_INET, socket.SOCK_DGRAM)
    made.bind((address, port))
    return made


class NameServer:
    """The only one that the lab's programs know. It answers any name with `address`, valid for one
    second; with "" that there is no such name, and with None not at all. A list is several
    addresses."""

    def __init__(self, node, address):
        self.address, self.queries = address, 0
        resolv_conf = node.lab.path / "resolv.conf"
        resolv_conf.write_text("nameserver 127.0.0.1\n")
        run("mount", "--bind", resolv_conf, "/etc/resolv.conf")
        node.lab.cleanup.callback(run, "umount", "/etc/resolv.conf")
        self._socket = udp_socket(node, 53, "127.0.0.1")
        self._socket.settimeout(0.1)
        self._stop = threading.Event()
        thread = threading.Thread(target=self._serve)
        thread.start()
        node.lab.cleanup.callback(thread.join)
        node.lab.cleanup.callback(self._stop.set)

    def _serve(self):
        while not self._stop.is_set():
            try:
                query, asker = self._socket.recvfrom(512)
            except TimeoutError:
                continue
            self.queries += 1
            if (address := self.address) is None:
                continue
            addresses = [address] if isinstance(address, str) and address else address or []
            head = struct.pack("!5H", 0x8180 if address else 0x8183, 1, len(addresses), 0, 0)
            answer = query[:2] + head + query[12:query.index(0, 12) + 5]
            for each in addresses:
                answer += struct.pack("!3HIH", 0xc00c, 1, 1, 1, 4) + socket.inet_aton(each)
            self._socket.sendto(answer, asker)


# Each way to relay, and what Kea must find in the request to answer it at all.
WAYS = {
    "plain": (relaying({"serverIp": [{"ip": Campus.SERVER}]}), "not option[82].exists"),
    "hostname": (relaying({"serverHostname": [{"hostname": "dhcp.example.net"}]}),
                 "pkt4.giaddr == 192.0.2.1"),
    "option82": (relaying({"serverIp": [{"ip": Campus.SERVER, "srcIntf": "Ethernet9"}],
                           "remoteId": "leaf1"},
                          informationOptOn=True, vendorSpecificSubOptOn=True),
                 "relay4[1].hex == 'Vlan10' and relay4[2].hex == 'leaf1' and relay4[9].exists"
                 " and relay4[5].hex == 192.0.2.0 and pkt4.giaddr == 198.51.100.1"),
    "vrf": (relaying({"serverIp": [{"ip": Campus.SERVER, "vrf": "red"}]}, informationOptOn=True),
            "relay4[11].hex == 192.0.2.1 and relay4[151].hex == 0xff and relay4[152].exists"),
}


@pytest.mark.parametrize("way", WAYS)
def test_a_client_gets_renews_and_releases_a_lease(lab, way):
    state, expected = WAYS[way]
    campus = Campus(lab, server_vrf="red" if way == "vrf" else None)
    NameServer(campus.switch, Campus.SERVER)
    refuse = {"name": "DROP", "test": f"not pkt4.giaddr == 0.0.0.0 and not ({expected})"}
    kea = kea4(campus.server, **{"renew-timer": 2, "client-classes": [refuse]})
    relay = lab.relay(campus.switch, state)

    client = Dhclient(campus.client)
    bound = client.wait_for("BOUND")
    assert bound["new_ip_address"] == "192.0.2.100"
    assert bound["new_dhcp_server_identifier"] == (GATEWAY if way == "vrf" else Campus.SERVER)
    assert not [name for name in bound if "agent" in name]
    client.wait_for("RENEW")
    assert "DHCPREQUEST for 192.0.2.100 on eth0 to " + bound["new_dhcp_server_identifier"] in (
        client.log.read_text())
    client.release()
    eventually(lambda: "DHCP4_RELEASE " in kea.log.read_text(), "the release")

    assert relay.counters("Ethernet9")["requestsForwarded"] >= 2
    assert relay.counters("Vlan10")["repliesForwarded"] >= 2
    assert relay.counters()["totalRepliesDropped"] == 0
    if way == "plain":
        assert " sending DHCP reply packet through interface Vlan10" in relay.cli("trace").stdout
    # Kea echoes all of option 82, the VSS control sub-option too.
    listed = [{"vrf": "red", "ip": Campus.SERVER}] if way == "vrf" else []
    assert relay.get()["vssSubOptUnsupportedServers"]["serverIp"] == listed


def test_a_server_name_is_followed_and_outlasts_a_silent_name_server(lab):
    campus = Campus(lab)
    campus.server.address("eth0", "198.51.100.3/24")
    campus.client.address("eth0", "192.0.2.7/24")
    names = NameServer(campus.switch, Campus.SERVER)
    relay = lab.relay(campus.switch, WAYS["hostname"][0])
    client = udp_socket(campus.client, 68)
    servers = {ip: udp_socket(campus.server, 67, ip) for ip in (Campus.SERVER, "198.51.100.3")}

    def reached():
        before = relay.counters()
        client.sendto(message(), (GATEWAY, 67))
        eventually(lambda: relay.counters()["totalRequestsReceived"]
                   > before["totalRequestsReceived"])
        count = relay.counters()["totalRequestsForwarded"] - before["totalRequestsForwarded"]
        ready = select.select(servers.values(), [], [], 10 * count)[0]
        return [ip for ip, server in servers.items() if server in ready and server.recv(999)]

    eventually(lambda: reached() == [Campus.SERVER], "the first address")
    names.address = "198.51.100.3"
    eventually(lambda: reached() == ["198.51.100.3"], "the second address")

    names.address = None
    while "cannot resolve dhcp.example.net" not in relay.log.read_text():
        assert names.queries < 20 and reached() == ["198.51.100.3"]
    assert reached() == ["198.51.100.3"]

    names.address = ""
    eventually(lambda: reached() == [], "the name to be gone")


def test_a_server_name_loses_answers_that_name_no_server_and_the_switchs_own(lab):
    campus = Campus(lab)
    campus.client.address("eth0", "192.0.2.7/24")
    unusable = {"255.255.255.255": "the limited broadcast address", "224.0.0.1": "an IPv4 multicast "
                "address", "127.0.0.1": "a loopback address", "198.51.100.1": "the switch's own "
                "address", GATEWAY: "the switch's own address"}
    NameServer(campus.switch, [*unusable, Campus.SERVER])
    relay = lab.relay(campus.switch, WAYS["hostname"][0])
    client, server = udp_socket(campus.client, 68), udp_socket(campus.server, 67)
    other_client = udp_socket(campus.client, 67)  # What a broadcast on Vlan10 would reach.
    server.settimeout(1)

    def reached():
        client.sendto(message(), (GATEWAY, 67))
        try:
            return server.recv(999)
        except TimeoutError:
            return None
    eventually(reached, "the server")
    before = relay.counters()
    client.sendto(message(), (GATEWAY, 67))
    assert server.recv(999)
    eventually(lambda: relay.counters()["totalRequestsForwarded"]
               == before["totalRequestsForwarded"] + 1, "the count")
    assert relay.counters()["totalRequestsReceived"] == before["totalRequestsReceived"] + 1
    assert select.select([other_client, server], [], [], 1)[0] == []
    trace = relay.cli("trace").stdout
    for address, kind in unusable.items():
        assert trace.count(f" dhcp.example.net answers {address}, which is {kind}") == 1, address


def test_bad_packets_a_taken_port_and_a_failed_send_do_not_stop_the_relay(lab):
    campus = Campus(lab)
    campus.client.address("eth0", "192.0.2.7/24")
    squatter = udp_socket(campus.switch, 67)
    servers = [{"ip": "10.9.9.9", "srcIp": GATEWAY}, {"ip": Campus.SERVER}]
    relay = lab.relay(campus.switch, relaying({"serverIp": servers}, informationOptOn=True,
                                              dscpV4=46))
    assert "cannot relay in VRF default: cannot bind UDP port 67" in relay.log.read_text()
    squatter.close()
    eventually(lambda: ":0043 " in campus.switch.run("cat", "/proc/net/udp").stdout, "the port")

    client, server = udp_socket(campus.client, 68), udp_socket(campus.server, 67)
    server.setsockopt(socket.IPPROTO_IP, socket.IP_RECVTOS, 1)
    for bad in (b"", message()[:235], message(giaddr="203.0.113.1"),  # One drop each,
                message(b"\x35\x01\x01\x0c\xffab")):  # and one for each server.
        client.sendto(bad, (GATEWAY, 67))
    client.sendto(message() + bytes(65507 - 244), (GATEWAY, 67))

    relayed, control, _, source = server.recvmsg(65535, 64)
    assert (len(relayed), control[0][2], source) == (65507, bytes([184]), (GATEWAY, 67))
    assert relay.counters("Vlan10")["requestsDropped"] == 5
    assert ("cannot relay a request to server 10.9.9.9 in VRF default: Network is unreachable"
            in relay.log.read_text())


@pytest.mark.parametrize("family", [4, 6])
def test_a_request_that_the_kernel_refuses_to_send_counts_as_dropped(lab, family):
    """With no route to the server, so no interface towards it either."""
    campus = Campus(lab)
    server = "203.0.113.9" if family == 4 else "2001:db8:99::9"
    relay = lab.relay(campus.switch, relaying({"serverIp" if family == 4 else "serverIp6":
                                               [{"ip": server}]}))
    eventually(lambda: relay.get()[f"dhcpRelayRunControlV{family}"], "the relay to run")

    for _ in range(3):
        campus.client.packet_socket("eth0").send(dhcp4() if family == 4 else dhcp6())
    eventually(lambda: relay.counters("").get("requestsDropped") == 3, "the drops")
    assert relay.counters("").get("requestsForwarded", 0) == 0
    assert relay.counters().get("totalRequestsForwarded", 0) == 0
    assert relay.log.read_text().count(
        f"cannot relay a request to server {server} in VRF default: Network is unreachable") >= 1


@pytest.mark.parametrize("family", [4, 6])
def test_a_request_for_a_server_in_a_vrf_that_does_not_exist_counts_as_dropped(lab, family):
    """Either family, alike."""
    campus = Campus(lab)
    server = {"ip": Campus.SERVER if family == 4 else Campus.SERVER6, "vrf": "blue"}
    servers = {"serverIp" if family == 4 else "serverIp6": [server]}
    relay = lab.relay(campus.switch, relaying(servers))
    eventually(lambda: relay.get()[f"dhcpRelayRunControlV{family}"], "the relay to run")

    campus.client.packet_socket("eth0").send(dhcp4() if family == 4 else dhcp6())
    eventually(lambda: relay.counters("Vlan10").get("requestsDropped") == 1, "the drop")
    assert relay.counters("Vlan10")["requestsReceived"] == 1
    assert relay.counters().get("totalRequestsForwarded", 0) == 0
    assert re.search(f" 1 DhcpRelayAgent .* Not relaying to server {server['ip']} in vrf blue: the "
                     "VRF does not exist", relay.cli("trace").stdout)
    campus.client.packet_socket("eth0").send(dhcp4() if family == 4 else dhcp6())
    eventually(lambda: relay.counters("Vlan10").get("requestsDropped") == 2, "the second drop")
    assert relay.log.read_text().count(
        "VRF blue does not exist: the requests for its servers are dropped\n") == 1


@pytest.mark.parametrize("server", [{"ip": Campus.SERVER, "srcIntf": "Ethernet9"},
                                    {"ip": Campus.SERVER, "vrf": "red"}], ids=["srcIntf", "vrf"])
def test_a_downstream_agents_option_82_comes_back_without_ours(lab, server):
    """A request that an access switch marked gets our sub-options beside its ids: 5 and 9 with a
    source interface, and 5, 9, 11, 151 and 152 across VRFs. The reply loses them, and only them,
    and is shorter by as much."""
    campus = Campus(lab, server_vrf=server.get("vrf"))
    lab.relay(campus.switch, relaying({"serverIp": [server]}, informationOptOn=True,
                                      vendorSpecificSubOptOn=True))
    at_client = Sniffer(campus.client, "eth0")
    offering = OfferingServer(campus, 600, broadcast=True)
    downstream = option4(82, option4(1, b"Ethernet7:30") + option4(2, b"access-1"))

    campus.client.packet_socket("eth0").send(dhcp4(extra=downstream))
    offer = offering.answer()
    echoed = options(4, offer)[82]
    ours = [5, 9, 11, 151, 152] if "vrf" in server else [5, 9]
    assert echoed.startswith(downstream[2:]) and codes(echoed) == [1, 2, *ours]
    [reply] = eventually(lambda: at_client.messages(4, "replies"), "the offer")
    assert options(4, reply)[82] == downstream[2:]
    assert len(reply) == len(offer) - (len(echoed) - len(downstream[2:]))


def codes(value):
    """The codes of the sub-options in an option's value, in order."""
    found, at = [], 0
    while at < len(value):
        found.append(value[at])
        at += 2 + value[at + 1]
    return found
