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


def stack(tags):
    """Each tag is a VLAN number, in a tag of type 0x8100, or a pair of the type and the number."""
    return b"".join(struct.pack("!HH", *(tag if isinstance(tag, tuple) else (0x8100, tag)))
                    for tag in tags)


def ethernet(destination, kind, tags, packet):
    return destination + CLIENT_MAC + stack(tags) + struct.pack("!H", kind) + packet


def option4(code, value):
    return bytes([code, len(value)]) + value


def dhcp4(op=1, port=67, tags=(), flags=0, options=b"", missing=0, extra=b"", padding=0,
          to=(b"\xff" * 6, "255.255.255.255"), source="0.0.0.0", giaddr="0.0.0.0"):
    """`flags` and `options` are the IP header's; `extra` are further DHCP options; `to` are the
    MAC and IP destination."""
    message = struct.pack("!4BI16x4s16s192x", op, 1, 6, 0, next(serials), socket.inet_aton(giaddr),
                          CLIENT_MAC)
    message += bytes([99, 130, 83, 99, 53, 1, op]) + extra + b"\xff" + bytes(padding)
    udp = struct.pack("!4H", 68, port, 8 + len(message), 0) + message
    header = struct.pack("!BxHxxHBB2x4s4s", 0x45 + len(options) // 4,
                         20 + len(options) + len(udp) + missing, flags, 64, 17,
                         socket.inet_aton(source), socket.inet_aton(to[1]))
    header += options
    return ethernet(to[0], 0x0800, tags, header[:10] + checksum(header) + header[12:] + udp)


def dhcp6(kind=1, port=547, tags=(), to=(bytes.fromhex("333300010002"), "ff02::1:2"), extra=b""):
    """`extra` are further options."""
    message = struct.pack("!I4H6s", kind << 24 | next(serials), 1, 10, 3, 1, CLIENT_MAC) + extra
    addresses = b"".join(socket.inet_pton(socket.AF_INET6, a) for a in ("fe80::1", to[1]))
    header = struct.pack("!3H", 546, port, 8 + len(message))
    pseudo = addresses + struct.pack("!HH", 8 + len(message), 17)
    udp = header + checksum(pseudo + header + message) + message
    return ethernet(to[0], 0x86dd, tags,
                    struct.pack("!IHBB", 6 << 28, len(udp), 17, 1) + addresses + udp)


def fragments4(frame, at=8, tags=0):
    """A frame's IPv4 packet, without options, behind `tags` tags, as two fragments; the first has
    `at` bytes of the UDP datagram."""
    start = 14 + 4 * tags
    ethernet_header, header, udp = frame[:start], frame[start:start + 20], frame[start + 20:]

    def fragment(flags, data):
        fixed = header[:2] + struct.pack("!H", 20 + len(data)) + header[4:6] + \
            struct.pack("!H", flags) + header[8:10] + b"\0\0" + header[12:]
        return ethernet_header + fixed[:10] + checksum(fixed) + fixed[12:] + data
    return [fragment(0x2000, udp[:at]), fragment(at // 8, udp[at:])]


def fragments6(frame, at=8):
    """The same for an untagged IPv6 frame, behind a fragment header."""
    ethernet_header, header, udp = frame[:14], frame[14:54], frame[54:]

    def fragment(offset, more, data):
        payload = struct.pack("!BxHI", 17, offset | more, 0xf7a9) + data
        return ethernet_header + header[:4] + struct.pack("!HB", len(payload), 44) + \
            header[7:] + payload
    return [fragment(0, 1, udp[:at]), fragment(at, 0, udp[at:])]


def hop_by_hop(frame, tags=0):
    """An IPv6 frame with a Hop-by-Hop Options header, of padding alone, before its payload."""
    at = 14 + 4 * tags
    ethernet_header, header, rest = frame[:at], frame[at:at + 40], frame[at + 40:]
    options = bytes([header[6], 0, 1, 4, 0, 0, 0, 0])
    return ethernet_header + header[:4] + struct.pack("!HB", len(rest) + 8, 0) + header[7:] + \
        options + rest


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
        if len(udp) > 8 and int.from_bytes(udp[2:4], "big") in ports:
            self._seen.append(((family, "replies" if udp[8] in replies else "requests"), tag, udp[8:]))
