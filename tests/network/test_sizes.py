"""Messages larger than a link: what leaves in fragments, what is dropped, and how each counts."""

import socket
import struct
import threading

import pytest
from frames import Sniffer, dhcp4, option4
from lab import CONFIG, Campus, eventually
from peers import Dhclient, kea4
from test_snooping import BRIDGING, RELAYING, SnoopedCampus

ADDRESS6 = socket.inet_pton(socket.AF_INET6, "2001:db8:a::100")
RELAY_MESSAGE, IA_NA, FILLER = 9, 3, 65000


def options6(data):
    """A DHCPv6 message's options, by code, in order."""
    found, at = [], 0
    while at + 4 <= len(data):
        code, length = struct.unpack_from("!HH", data, at)
        found.append((code, data[at + 4:at + 4 + length]))
        at += 4 + length
    return found


def option6(code, value):
    return struct.pack("!HH", code, len(value)) + value


class FillingServer:
    """A DHCPv6 server that leases 2001:db8:a::100 to any client, in messages of `size` bytes, and
    echoes the relay's options as a server that knows option 37 does."""

    def __init__(self, campus, size):
        self.size = size
        self.socket = campus.server.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.socket.bind((Campus.SERVER6, 547))
        self.socket.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()
        campus.lab.cleanup.callback(self.close)

    def close(self):
        self.running, thread = False, self.thread
        thread.join()

    def _answer(self):
        while self.running:
            try:
                forward, relay = self.socket.recvfrom(0x10000)
            except TimeoutError:
                continue
            if forward[0] == 12:
                self.socket.sendto(self.reply_to(forward), (relay[0], 547))

    def reply_to(self, forward):
        relayed = options6(forward[34:])
        inner = dict(relayed)[RELAY_MESSAGE]
        asked = dict(options6(inner[4:]))
        iaid = asked.get(IA_NA, bytes(4))[:4]
        address = option6(5, ADDRESS6 + struct.pack("!II", 3000, 4000))
        body = (option6(1, asked[1]) + option6(2, bytes.fromhex("0003000102000000ff02")) +
                option6(IA_NA, iaid + struct.pack("!II", 1000, 2000) + address))
        body += option6(FILLER, bytes(self.size - 4 - len(body) - 4))
        message = bytes([2 if inner[0] == 1 else 7]) + inner[1:4] + body
        echoed = b"".join(option6(code, value) for code, value in relayed if code != RELAY_MESSAGE)
        return b"\x0d" + forward[1:34] + echoed + option6(RELAY_MESSAGE, message)


def received(node, device, wanted):
    """The frames that a device has received so far, of those that `wanted` picks."""
    listener = node.packet_socket(device)
    listener.setblocking(False)
    seen = []

    def read():
        while True:
            try:
                frame = listener.recv(0x10000)
            except BlockingIOError:
                return seen
            if wanted(frame):
                seen.append(frame)
    return read


def is_fragment6(frame):
    return frame[12:14] == b"\x86\xdd" and frame[20] == 44


def is_offer(frame):
    return frame[12:14] == b"\x08\x00" and frame[23] == 17 and frame[36:38] == b"\0\x44"


# A server's Reply of 1,600 bytes, or one of 100 that 90 CCAP cores make 1,552 bytes long.
@pytest.mark.parametrize("size, cores", [(1600, 0), (100, 90)])
@pytest.mark.parametrize("snooped", [True, False])
def test_a_dhcpv6_reply_larger_than_the_link_reaches_the_client_in_fragments(lab, snooped, size,
                                                                              cores):
    campus = SnoopedCampus(lab)
    FillingServer(campus, size)
    config = {"intfConfig": {"Vlan10": {**RELAYING[CONFIG]["intfConfig"]["Vlan10"],
                                        "ccapCores": [f"2001:db8:c::{i + 1:x}" for i in range(cores)]}}}
    state = {**RELAYING, CONFIG: config} if snooped else {CONFIG: config}
    campus.snoop(state, *([6] if snooped else []))
    at_client = received(campus.client, "eth0", is_fragment6)

    assert Dhclient(campus.client, "-6").lease() == "2001:db8:a::100"
    assert len(at_client()) >= 4  # An Advertise and a Reply, two fragments each.
    counters = campus.relay.counters("Vlan10")
    assert counters["repliesForwarded"] > 0 and counters["repliesDropped"] == 0, counters
    if snooped:
        debug = campus.counters(6)
        assert debug["responsesForwarded"] > 0 and "responsesDropParseErr" not in debug, debug


class OfferingServer:
    """A DHCPv4 server that offers 192.0.2.100 to any client, in messages of `size` bytes, with the
    broadcast flag as asked; it echoes option 82, as servers do."""

    def __init__(self, campus, size, broadcast=False):
        self.size, self.flags = size, 0x8000 if broadcast else 0
        self.socket = campus.server.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((Campus.SERVER, 67))

    def answer(self):
        request, _ = self.socket.recvfrom(0x10000)
        at, echoed = 240, b""
        while at < len(request) and request[at] != 255:
            if request[at] == 0:
                at += 1
                continue
            if request[at] == 82:
                echoed = request[at:at + 2 + request[at + 1]]
            at += 2 + request[at + 1]
        header = (bytes([2]) + request[1:4] + request[4:8] + b"\0\0" + struct.pack("!H", self.flags)
                  + bytes(4) + socket.inet_aton("192.0.2.100") + bytes(4) + request[24:28])
        options = option4(53, b"\x02") + option4(54, socket.inet_aton(Campus.SERVER)) + echoed
        fixed = header + request[28:236] + request[236:240] + options
        offer = fixed + filler4(self.size - len(fixed) - 1) + b"\xff"
        assert len(offer) == self.size, len(offer)
        self.socket.sendto(offer, (socket.inet_ntoa(request[24:28]), 67))
        return offer


def filler4(length):
    """DHCPv4 options that no one reads, `length` bytes of them in all."""
    sizes = [255] * (length // 255) + ([length % 255] if length % 255 else [])
    if sizes[-1] == 1:  # No option is one byte long.
        sizes[-2:] = [128, 128]
    return b"".join(option4(224, bytes(size - 2)) for size in sizes)


@pytest.mark.parametrize("snooped", [False, True])
@pytest.mark.parametrize("broadcast", [False, True])
def test_a_dhcpv4_reply_larger_than_the_link_is_dropped_and_counted(lab, snooped, broadcast):
    campus = SnoopedCampus(lab)
    state = RELAYING if snooped else {CONFIG: RELAYING[CONFIG]}
    campus.snoop(state, *([4] if snooped else []))
    at_client = received(campus.client, "eth0", is_offer)
    sender = campus.client.packet_socket("eth0")

    # An Offer whose IP packet fills the link arrives; one byte more, and it is dropped. Snooping
    # takes its own option 82 out first.
    marks = 37 if snooped else 0
    for size, arrives in ((1500 - 28 + marks, True), (1501 - 28 + marks, False), (1600, False)):
        server = OfferingServer(campus, size, broadcast)
        sender.send(dhcp4())
        offer = server.answer()
        if arrives:
            [frame] = eventually(at_client, "the Offer")
            assert len(frame) == 42 + size - marks and frame[-1000:] == offer[-1000:]
            if not snooped:  # One hop further, and otherwise as the server sent it.
                assert frame[42:] == offer[:3] + bytes([offer[3] + 1]) + offer[4:]
        server.socket.close()

    def counted():
        counters = campus.relay.counters("Vlan10")
        return (counters.get("repliesForwarded"), counters.get("repliesDropped")) == (1, 2)
    eventually(counted, "the two Offers to count as dropped")
    assert len(at_client()) == 1
    log = campus.relay.log.read_text()
    if snooped:
        debug = campus.counters(4)
        assert (debug["responsesForwarded"], debug["responsesDropParseErr"]) == (1, 2), debug
        assert "Ethernet1: the kernel refused a reply of 1515 bytes for VLAN 10 (MTU 1500)" in log
    else:
        assert ("cannot relay a reply by Vlan10 in VRF default: Message too long "
                "(1515 bytes, MTU 1500)") in log, log


@pytest.mark.parametrize("ip_bytes", [1490, 1500])
def test_a_request_that_its_option_would_make_too_large_for_the_ports_is_dropped(lab, ip_bytes):
    campus = SnoopedCampus(lab)
    server = lab.node("local-server")
    lab.link(server, "eth0", campus.switch, "Ethernet3")
    campus.switch.ip("link set Ethernet3 master Vlan10")
    campus.snoop(BRIDGING, 4)
    at_server, at_neighbour = Sniffer(server, "eth0"), Sniffer(campus.neighbour, "eth0")
    sender = campus.client.packet_socket("eth0")

    # The option finds no room in padding.
    sender.send(dhcp4(extra=filler4(1400 - 28 - 244)))
    [marked] = eventually(lambda: at_server.messages(4, "requests"), "the request that fits")
    sender.send(dhcp4(extra=filler4(ip_bytes - 28 - 244)))
    expected = {"requestsReceived": 2, "requestsForwarded": 1, "requestsDropParseErr": 1}
    eventually(lambda: campus.counters(4) == expected, expected)
    assert at_server.messages(4, "requests") == [marked]
    assert len(at_neighbour.messages(4, "requests")) == 1
    assert "Ethernet3: the kernel refused a request of" in campus.relay.log.read_text()


def test_a_port_that_is_down_is_passed_over(lab):
    campus = SnoopedCampus(lab)
    campus.snoop({**BRIDGING, CONFIG: RELAYING[CONFIG]}, 4)
    kea4(campus.server)
    campus.switch.ip("link set Ethernet2 down")

    # The request is bridged to no port, and relayed all the same.
    assert Dhclient(campus.client, "-4").lease().startswith("192.0.2.1")
    assert "requestsDropParseErr" not in campus.counters(4)
    assert "Ethernet2: the kernel refused a request of" in campus.relay.log.read_text()
    assert "(MTU 1500): Network is down" in campus.relay.log.read_text()


# Option 82 of a switch that is not learnt: snooping floods the reply to the VLAN's ports.
FOREIGN = option4(82, option4(1, b"Ethernet7:10") + option4(2, b"\0\x11" + b"02:00:00:00:00:aa"))


@pytest.mark.parametrize("refusing, forwarded", [(["Ethernet2"], True),
                                                 (["Ethernet1", "Ethernet2"], False)])
def test_a_flooded_reply_counts_once(lab, refusing, forwarded):
    campus = SnoopedCampus(lab)
    campus.snoop(RELAYING, 4)
    campus.switch.ip(*(f"link set {port} mtu 1000" for port in refusing))
    server = OfferingServer(campus, 1200)

    campus.client.packet_socket("eth0").send(dhcp4(extra=FOREIGN))
    server.answer()

    outcome = "responsesForwarded" if forwarded else "responsesDropParseErr"
    expected = {"requestsReceived": 1, "requestsForwarded": 1, "responsesReceived": 1, outcome: 1}
    eventually(lambda: campus.counters(4).get("responsesReceived"), "the reply")
    assert campus.counters(4) == expected
    counters = campus.relay.counters("Vlan10")
    assert (counters["repliesForwarded"], counters["repliesDropped"]) == (
        (1, 0) if forwarded else (0, 1)), counters
