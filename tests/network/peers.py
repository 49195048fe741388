"""Real DHCP peers, confined to the lab's directory, and a mirroring server."""

import json
import select
import shutil
import socket
import struct
import threading
import time

from lab import eventually, run

# dhclient runs this in place of the system's script, which would edit the machine's files.
CLIENT_SCRIPT = """#!/bin/sh
case $reason in
  BOUND|RENEW|REBIND|REBOOT)
    ip addr replace "$new_ip_address/$new_subnet_mask" dev "$interface"
    [ -z "$new_routers" ] || ip route replace default via "$new_routers" ;;
  BOUND6|RENEW6|REBIND6)
    [ -z "$new_ip6_address" ] || ip addr replace "$new_ip6_address/128" dev "$interface" ;;
esac
echo $(env | grep -E '^(reason|new_|old_)' | tr ' ' _) >> "{events}"
"""


def _own_copy(program, directory):
    """A copy escapes the AppArmor profile that keeps the system's from the lab's directory."""
    path = shutil.which(program)
    assert path, f"{program} is not installed"
    copy = directory / program
    return copy if copy.exists() else shutil.copy(path, copy)


class Kea:
    """A server for one family. `subnets` are Kea's; further settings go into its configuration."""

    def __init__(self, node, family, subnets, interfaces=None, socket_type="udp", **settings):
        directory = node.lab.directory(f"kea{family}-{node.name}")
        self.log = directory / "log"
        config = {
            "interfaces-config": {"interfaces": interfaces or ["eth0"]},
            "lease-database": {"type": "memfile", "persist": False},
            f"subnet{family}": subnets,
            "loggers": [{"name": f"kea-dhcp{family}", "severity": "INFO",
                         "output_options": [{"output": "stdout"}]}],
        }
        if family == 4:
            config["interfaces-config"]["dhcp-socket-type"] = socket_type
        else:
            config["server-id"] = {"type": "LL", "persist": False}
            # Kea listens for relays only on the addresses that it is given.
            config["interfaces-config"]["interfaces"] = interfaces or [
                f"eth0/{address['local']}"
                for link in node.ip_json("-6 addr show dev eth0 scope global")
                for address in link["addr_info"][:1]]
        (directory / "config").write_text(json.dumps({f"Dhcp{family}": {**config, **settings}}))
        self.log.write_text("")
        self.process = node.spawn(_own_copy(f"kea-dhcp{family}", directory), "-c",
                                  directory / "config", log=self.log,
                                  env={"KEA_PIDFILE_DIR": directory, "KEA_LOCKFILE_DIR": directory})

        def started():
            assert self.process.poll() is None, self.log.read_text()
            return f"DHCP{family}_STARTED" in self.log.read_text()
        eventually(started, "Kea to start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def kea4(node, subnet="192.0.2.0/24", pool="192.0.2.100-192.0.2.199", router="192.0.2.1",
         **settings):
    return Kea(node, 4, [{"subnet": subnet, "pools": [{"pool": pool}],
                          "option-data": [{"name": "routers", "data": router}]}], **settings)


def kea6(node, subnet="2001:db8:a::/64", pool="2001:db8:a::100-2001:db8:a::1ff",
         delegated="2001:db8:100::", **settings):
    """Addresses from `pool`, and /56 prefixes out of the /40 at `delegated`."""
    pd_pool = {"prefix": delegated, "prefix-len": 40, "delegated-len": 56}
    return Kea(node, 6, [{"subnet": subnet, "pools": [{"pool": pool}], "pd-pools": [pd_pool]}],
               **settings)


def kea6_by_relay_options(node, mac, address, test):
    """Serves only requests that pass Kea's `test`, and only the MAC that option 79 names."""
    subnet = {"subnet": "2001:db8:a::/64", "client-class": "tested",
              "reservations": [{"hw-address": mac, "ip-addresses": [address]}]}
    return Kea(node, 6, [subnet], **{"mac-sources": ["client-link-addr-option"],
                                     "client-classes": [{"name": "tested", "test": test}]})


class Dhclient:
    """A running client. `arguments` are dhclient's, such as "-6", "-P"."""

    def __init__(self, node, *arguments, device="eth0", config=""):
        self.node, self.v6 = node, "-6" in arguments
        directory = node.lab.directory(f"dhclient{''.join(arguments)}-{node.name}-{device}")
        self.log, self._events = directory / "log", directory / "events"
        self._events.write_text("")
        (directory / "leases").write_text("")
        (directory / "config").write_text(f"initial-interval 1; backoff-cutoff 2;\n{config}\n")
        script = directory / "script"
        script.write_text(CLIENT_SCRIPT.replace("{events}", str(self._events)))
        script.chmod(0o755)
        self._command = [_own_copy("dhclient", directory), *arguments, "-d", "--no-pid", "-sf",
                         script, "-cf", directory / "config", "-lf", directory / "leases", device]
        self.process = node.spawn(*self._command, log=self.log)

    def events(self, reason):
        """The script's variables, for each time that it ran for that reason."""
        lines = self._events.read_text().split("\n")[:-1]
        seen = [dict(item.split("=", 1) for item in line.split()) for line in lines]
        return [event for event in seen if event["reason"] == reason]

    def wait_for(self, reason, timeout=30):
        return eventually(lambda: self.events(reason), f"dhclient's {reason}", timeout)[-1]

    def lease(self, timeout=30):
        """Waits for a lease, and returns its address or prefix."""
        event = self.wait_for("BOUND6" if self.v6 else "BOUND", timeout)
        return event.get("new_ip_address") or event.get("new_ip6_prefix") or event["new_ip6_address"]

    def stop(self):
        """Ends the client without a release."""
        self.process.kill()
        self.process.wait()

    def release(self):
        """Ends the client, and starts to release its lease."""
        self.stop()
        self.process = self.node.spawn(*self._command, "-r", log=self.log)


class Mirror:
    """Clients on the campus's client and a server that answers each relayed message with itself,
    turned into a reply, as bench/Load.cpp does: loads that need no real server's state."""

    def __init__(self, campus):
        self.v4 = campus.client.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.v6 = campus.client.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        for made, port in ((self.v4, 68), (self.v6, 546)):
            made.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"eth0")
            made.bind(("", port))
        self.v4.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        with campus.client.entered():
            self.scope = socket.if_nametoindex("eth0")
        self.servers = [campus.server.socket(family, socket.SOCK_DGRAM)
                        for family in (socket.AF_INET, socket.AF_INET6)]
        for made, port in zip(self.servers, (67, 547)):
            made.bind(("", port))
            made.setblocking(False)
        self.running = True
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join()

    def _answer(self):
        while self.running:
            for ready in select.select(self.servers, [], [], 0.1)[0]:
                message, sender = ready.recvfrom(1500)
                message = bytearray(message)
                if ready is self.servers[0]:
                    message[0], message[236 + 6] = 2, 2  # A Discover becomes an Offer.
                    ready.sendto(message, (socket.inet_ntoa(message[24:28]), 67))
                else:
                    message[0], message[38] = 13, 7  # A Relay-Forward of a Request, a Reply.
                    ready.sendto(message, (sender[0], 547, 0, sender[3]))

    def exchange4(self, who=1):
        """Seconds from a Discover to its Offer."""
        discover = struct.pack("!4BIHH16xH4s202x", 1, 1, 6, 0, who, 0, 0x8000, 0x0200,
                               who.to_bytes(4, "big")) + bytes([99, 130, 83, 99, 53, 1, 1, 255])
        start = time.monotonic()
        self.v4.sendto(discover, ("255.255.255.255", 67))
        while self.v4.recv(1500)[:1] != b"\x02":
            pass
        return time.monotonic() - start

    def delegate(self, count, in_flight=64):
        """Each of `count` clients asks for a prefix of its own, and gets it."""
        def request(who):
            duid = struct.pack("!HHH4s", 3, 1, 0x0200, who.to_bytes(4, "big"))
            prefix = struct.pack("!II8x", 0x3fff0000, who)
            ia_prefix = struct.pack("!HHIIB16s", 26, 25, 36000, 36000, 64, prefix)
            return (bytes([3, 0, 0, 0]) + struct.pack("!HH", 1, 10) + duid
                    + struct.pack("!HH12x", 25, 41) + ia_prefix)

        asked = answered = 0
        while answered < count:
            while asked < count and asked - answered < in_flight:
                self.v6.sendto(request(asked), ("ff02::1:2", 547, 0, self.scope))
                asked += 1
            if self.v6.recv(1500)[:1] == b"\x07":
                answered += 1


class Dhcpd:
    """ISC's server for one family, on eth0. `subnet` is the text of its declaration for the
    clients' subnet; the server's own subnet is declared too, as it insists."""

    def __init__(self, node, family, subnet):
        directory = node.lab.directory(f"dhcpd{family}-{node.name}")
        self.log = directory / "log"
        own = "subnet6 2001:db8:f::/64 {}" if family == 6 else (
            "subnet 198.51.100.0 netmask 255.255.255.0 {}")
        (directory / "config").write_text(
            f"authoritative;\ndefault-lease-time 600;\nmax-lease-time 600;\n{own}\n{subnet}\n")
        (directory / "leases").write_text("")
        self.log.write_text("")
        self.process = node.spawn(_own_copy("dhcpd", directory), f"-{family}", "-f", "-d",
                                  "-cf", directory / "config", "-lf", directory / "leases",
                                  "-pf", directory / "pid", "eth0", log=self.log)

        def started():
            assert self.process.poll() is None, self.log.read_text()
            return "Server starting service." in self.log.read_text()
        eventually(started, "dhcpd to start")


def dhcpd4(node):
    return Dhcpd(node, 4, "subnet 192.0.2.0 netmask 255.255.255.0 {\n"
                          "  range 192.0.2.100 192.0.2.199;\n  option routers 192.0.2.1;\n}")


def dhcpd6(node):
    """Addresses as kea6 gives them, and /56 prefixes out of 2001:db8:100::/48."""
    return Dhcpd(node, 6, "subnet6 2001:db8:a::/64 {\n  range6 2001:db8:a::100 2001:db8:a::1ff;\n"
                          "  prefix6 2001:db8:100:: 2001:db8:100:ff00:: /56;\n}")


# dhcpcd and udhcpc run this in place of their own scripts, which would edit the machine's files.
# Each writes the variables that it was given as one line.
EVENT_SCRIPT = """#!/bin/sh
echo reason=${reason:-$1} $(env | grep -E '^(new_|ip=|router=|serverid=|opt82=)' | tr ' ' _) \
  >> "{events}"
"""


class _ScriptedClient:
    """A client whose script notes its events."""

    def __init__(self, node, name):
        self.node = node
        directory = node.lab.directory(f"{name}-{node.name}")
        self.directory, self.log, self._events = directory, directory / "log", directory / "events"
        self._events.write_text("")
        self.script = directory / "script"
        self.script.write_text(EVENT_SCRIPT.replace("{events}", str(self._events)))
        self.script.chmod(0o755)

    def events(self, reason):
        lines = self._events.read_text().split("\n")[:-1]
        seen = [dict(item.split("=", 1) for item in line.split()) for line in lines]
        return [event for event in seen if event["reason"] == reason]

    def wait_for(self, reason, timeout=30):
        return eventually(lambda: self.events(reason), f"the client's {reason}", timeout)[-1]


class Dhcpcd(_ScriptedClient):
    """dhcpcd on eth0 for one family; for IPv6 it asks for an address and a prefix."""

    def __init__(self, node, family):
        super().__init__(node, f"dhcpcd{family}")
        # Its leases go to a directory of its own.
        run("mount", "--bind", self.directory, "/var/lib/dhcpcd")
        node.lab.cleanup.callback(run, "umount", "/var/lib/dhcpcd")
        settings = ["noipv6rs", "ipv6only", "ia_na 1", "ia_pd 2"] if family == 6 else ["ipv4only"]
        (self.directory / "config").write_text("\n".join(["nohook resolv.conf", *settings, ""]))
        self.process = node.spawn(_own_copy("dhcpcd", self.directory), "-B", "-d", "-f",
                                  self.directory / "config", "-c", self.script, "eth0",
                                  log=self.log)

    def lease(self, timeout=30):
        """Waits for a lease, and returns the event."""
        return eventually(lambda: self.events("BOUND6") or self.events("BOUND"), "dhcpcd's lease",
                          timeout)[-1]


class Udhcpc(_ScriptedClient):
    """busybox's DHCPv4 client on eth0."""

    def __init__(self, node):
        super().__init__(node, "udhcpc")
        self.process = node.spawn("busybox", "udhcpc", "-f", "-i", "eth0", "-s", self.script,
                                  "-t", "20", "-T", "1", log=self.log)

    def lease(self, timeout=30):
        return self.wait_for("bound", timeout)
