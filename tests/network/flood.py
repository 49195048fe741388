"""Floods a device with DHCPv4 and DHCPv6 requests, each from a source MAC of its own, as fast as
a packet socket takes them:  flood.py DEVICE SECONDS

Prints the number of frames sent. Runs in the namespace of the device.
"""

import os
import socket
import struct
import sys
import time

from frames import dhcp4, dhcp6

BATCH = 1024


def flood(device, seconds):
    sender = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
    sender.bind((device, 0))
    frames = [bytearray(dhcp4()), bytearray(dhcp6())]
    # Locally administered unicast addresses, which a bridge learns.
    for frame in frames:
        frame[6:8] = b"\x02" + os.urandom(1)
    sent, end = 0, time.monotonic() + seconds
    while time.monotonic() < end:
        for serial in range(sent, sent + BATCH):
            frame = frames[serial & 1]
            struct.pack_into("!I", frame, 8, serial * 0x9e3779b1 & 0xffffffff)
            try:
                sender.send(frame)
            except OSError:  # The device's queue is full.
                pass
        sent += BATCH
    return sent


if __name__ == "__main__":
    print(flood(sys.argv[1], float(sys.argv[2])))
