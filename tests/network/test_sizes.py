"""Messages larger than a link: what leaves in fragments, what is dropped, and how each counts."""

import socket
import struct
import threading

import pytest
from lab import CONFIG, Campus, eventually
from peers import Dhclient
from test_snooping import RELAYING, SNOOPING, SnoopedCampus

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


def fragments6(node, device):
    """Counts the IPv6 fragments that a device has received so far."""
    listener = node.packet_socket(device)
    listener.setblocking(False)
    seen = []

    def read():
        while True:
            try:
                frame = listener.recv(0x10000)
            except BlockingIOError:
                return len(seen)
            if frame[12:14] == b"\x86\xdd" and frame[20] == 44:
                seen.append(frame)
    return read


@pytest.mark.parametrize("snooped", [True, False])
def test_a_dhcpv6_reply_larger_than_the_link_reaches_the_client_in_fragments(lab, snooped):
    campus = SnoopedCampus(lab)
    server = FillingServer(campus, 1600)
    state = RELAYING if snooped else {CONFIG: RELAYING[CONFIG]}
    campus.snoop(state, *([6] if snooped else []))
    at_client = fragments6(campus.client, "eth0")

    assert Dhclient(campus.client, "-6").lease() == "2001:db8:a::100"
    assert at_client() >= 4  # An Advertise and a Reply, two fragments each.
    counters = campus.relay.counters("Vlan10")
    assert counters["repliesForwarded"] > 0 and counters["repliesDropped"] == 0, counters
    if snooped:
        debug = campus.counters(6)
        assert debug["responsesForwarded"] > 0 and "responsesDropParseErr" not in debug, debug
    server.close()
