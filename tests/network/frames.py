"""Hand-made DHCP frames, and a sniffer for what a device has seen."""

import itertools
import socket
import struct

CLIENT_MAC = bytes.fromhex("020000000001")
serials = itertools.count(0xabc000)

SOL_PACKET, PACKET_AUXDATA, TP_STATUS_VLAN_VALID = 263, 8, 0x10


def checksum(data):
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    return struct.pack("!H", 0xffff - total % 0xffff)


def ethernet(destination, kind, tags, packet):
    stack = b"".join(struct.pack("!HH", 0x8100, tag) for tag in tags)
    return destination + CLIENT_MAC + stack + struct.pack("!H", kind) + packet


def option4(code, value):
    return bytes([code, len(value)]) + value


def dhcp4(op=1, port=67, tags=(), flags=0, options=b"", missing=0, extra=b""):
    """`flags` and `options` are the IP header's; `extra` are further DHCP options."""
    message = struct.pack("!4BI20x16s192x", op, 1, 6, 0, next(serials), CLIENT_MAC)
    message += bytes([99, 130, 83, 99, 53, 1, op]) + extra + b"\xff"
    udp = struct.pack("!4H", 68, port, 8 + len(message), 0) + message
    header = struct.pack("!BxHxxHBB6x4s", 0x45 + len(options) // 4,
                         20 + len(options) + len(udp) + missing, flags, 64, 17, b"\xff" * 4)
    header += options
    return ethernet(b"\xff" * 6, 0x0800, tags, header[:10] + checksum(header) + header[12:] + udp)


def dhcp6(kind=1, port=547, tags=()):
    message = struct.pack("!I4H6s", kind << 24 | next(serials), 1, 10, 3, 1, CLIENT_MAC)
    addresses = b"".join(socket.inet_pton(socket.AF_INET6, a) for a in ("fe80::1", "ff02::1:2"))
    header = struct.pack("!3H", 546, port, 8 + len(message))
    pseudo = addresses + struct.pack("!HH", 8 + len(message), 17)
    udp = header + checksum(pseudo + header + message) + message
    return ethernet(bytes.fromhex("333300010002"), 0x86dd, tags,
                    struct.pack("!IHBB", 6 << 28, len(udp), 17, 1) + addresses + udp)


class Sniffer:
    """The DHCP messages that a device has received or sent, by family and direction."""

    def __init__(self, node, device):
        self._socket = node.packet_socket(device)
        self._socket.setsockopt(SOL_PACKET, PACKET_AUXDATA, 1)
        self._socket.setblocking(False)
        self._seen = []

    def messages(self, family, direction):
        """`direction` is "requests" or "replies"."""
        return [message for kind, _, message in self._read() if kind == (family, direction)]

    def tags(self, family, direction):
        """The VLAN of each of those messages, or None."""
        return [tag for kind, tag, _ in self._read() if kind == (family, direction)]

    def _read(self):
        while True:
            try:
                frame, [(_, _, auxiliary)], _, _ = self._socket.recvmsg(65600, 64)
            except BlockingIOError:
                return self._seen
            status, tci = struct.unpack_from("I12xH", auxiliary)
            self._note(frame, tci & 0xfff if status & TP_STATUS_VLAN_VALID else None)

    def _note(self, frame, tag):
        kind, packet = frame[12:14], frame[14:]
        if kind == b"\x08\x00" and packet[9] == 17:
            family, udp, ports, replies = 4, packet[packet[0] % 16 * 4:], (67, 68), (2,)
        elif kind == b"\x86\xdd" and packet[6] == 17:
            family, udp, ports, replies = 6, packet[40:], (546, 547), (2, 7, 10, 13)
        else:
            return
        if int.from_bytes(udp[2:4], "big") in ports:
            self._seen.append(((family, "replies" if udp[8] in replies else "requests"), tag, udp[8:]))
