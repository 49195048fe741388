"""Private networks for the tests and the demo: namespaces, links, and the program under test.

Everything here runs inside scripts/isolated, so nothing touches the machine's own network.
"""

import contextlib
import ctypes
import json
import os
import shlex
import signal
import socket
import subprocess
import time
from pathlib import Path

PROGRAM = os.environ.get("DHCP_RELAY", "dhcp-relay")
CONFIG = "ip/helper/dhcprelay/config"
STATUS = "ip/helper/dhcprelay/status"

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def _checked(result):
    if result != 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))


def eventually(probe, what="the condition", timeout=30):
    """Polls until probe() is true, and returns its value."""
    deadline = time.monotonic() + timeout
    while not (value := probe()):
        assert time.monotonic() < deadline, f"waited {timeout} s for {what}"
        time.sleep(0.03)
    return value


def run(*command, check=True, timeout=120, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **options)
    assert not check or result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"
    return result


class Node:
    """A network namespace: a host, a switch, or one of a switch's VRFs."""

    def __init__(self, lab, name):
        self.lab, self.name = lab, name
        run("ip", "netns", "add", name)
        # Addresses are usable at once.
        self.sysctl("net.ipv6.conf.all.accept_dad=0", "net.ipv6.conf.default.accept_dad=0")
        self.ip("link set lo up")

    def _inside(self, command):
        return ["nsenter", f"--net=/run/netns/{self.name}", *map(str, command)]

    def run(self, *command, **options):
        return run(*self._inside(command), **options)

    def spawn(self, *command, log, env=None):
        """Starts a process that the lab ends; its output is appended to the file `log`."""
        with open(log, "a") as output:
            process = subprocess.Popen(self._inside(command), stdin=subprocess.DEVNULL,
                                       stdout=output, stderr=output,
                                       env={**os.environ, **(env or {})})
        self.lab.processes.append(process)
        return process

    def ip(self, *commands):
        """Runs ip commands, such as "addr add 10.0.0.1/24 dev eth0", as one batch."""
        return self.run("ip", "-batch", "-", input="\n".join(commands) + "\n").stdout

    def ip_json(self, command):
        return json.loads(self.run("ip", "-json", *shlex.split(command)).stdout or "[]")

    def sysctl(self, *settings):
        self.run("sysctl", "-qw", *settings)

    def forward(self):
        self.sysctl("net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1")

    def address(self, device, *addresses):
        self.ip(*(f"addr add {address} dev {device}" for address in addresses))

    def mac(self, device):
        return self.ip_json(f"link show {device}")[0]["address"]

    def bridge(self, name, ports=(), addresses=()):
        self.ip(f"link add {name} type bridge mcast_snooping 0",
                *(f"link set {port} master {name}" for port in ports), f"link set {name} up")
        self.address(name, *addresses)

    def link_local(self, device):
        """Waits until the device is ready for IPv6, and returns its link-local address."""
        def usable():
            shown = self.ip_json(f"-6 addr show dev {device} scope link -tentative")
            return [a["local"] for link in shown for a in link["addr_info"] if a]
        return eventually(usable, f"a link-local address on {device}")[0]

    @contextlib.contextmanager
    def entered(self):
        with open("/proc/thread-self/ns/net") as home, open(f"/run/netns/{self.name}") as target:
            _checked(_libc.setns(target.fileno(), CLONE_NEWNET))
            try:
                yield
            finally:
                _checked(_libc.setns(home.fileno(), CLONE_NEWNET))

    def socket(self, *arguments):
        """A socket of this namespace that the lab closes; a receive gives up after 10 s."""
        with self.entered():
            made = self.lab.cleanup.enter_context(socket.socket(*arguments))
        made.settimeout(10)
        return made

    def packet_socket(self, device):
        """Sends and receives whole frames on one device."""
        made = self.socket(socket.AF_PACKET, socket.SOCK_RAW, 0)
        with self.entered():
            made.bind((device, 3))  # ETH_P_ALL
        return made

    def delete(self):
        run("ip", "netns", "del", self.name)


class Relay:
    """dhcp-relay in a node. The lab fails the test if it has died or reported an internal error."""

    def __init__(self, node, state, arguments=(), env=None, program=PROGRAM):
        self.node, self.arguments, self.env, self.program = node, arguments, env, program
        self.directory = node.lab.directory(f"relay-{node.name}")
        self.run_dir = self.directory / "run"
        self.persist_dir = self.directory / "persist"
        self.log = self.directory / "log"
        self.state = state
        self.process = None

    def start(self):
        """Starts from self.state, and returns once the program answers."""
        state_file = self.directory / "state.json"
        state_file.write_text(json.dumps(self.state))
        self.process = self.node.spawn(self.program, "run", "--state", state_file, "--run-dir",
                                       self.run_dir, "--persist-dir", self.persist_dir,
                                       *self.arguments, log=self.log, env=self.env)

        def answers():
            assert self.process.poll() is None, self.log.read_text()
            return self.cli("get", "sys/net/status", check=False).returncode == 0
        eventually(answers, "dhcp-relay to answer", timeout=100)
        return self

    def stop(self, ending=signal.SIGTERM):
        self.process.send_signal(ending)
        assert self.process.wait(30) == 0, self.log.read_text()
        self.process = None

    def kill(self):
        self.process.kill()
        assert self.process.wait(30) == -signal.SIGKILL, self.log.read_text()
        self.process = None

    def cli(self, verb, *arguments, **options):
        return run(PROGRAM, verb, "--run-dir", str(self.run_dir), *arguments, **options)

    def get(self, path=STATUS):
        return json.loads(self.cli("get", path).stdout)

    def set(self, document):
        self.cli("set", "-", input=json.dumps(document))

    def configure(self, patch):
        self.set({CONFIG: patch})

    def counters(self, intf=None):
        """The relay's totals, or the counters of one interface ({} if it has none)."""
        counters = self.get()["counterStatus"]
        return counters if intf is None else counters["counterIntfStatus"].get(intf, {})

    def wait_until_snooping(self, family):
        """Waits until the bridges leave the family's messages to the agent."""
        path = "bridging/dhcpsnooping/hardware/" + ("status" if family == 4 else "dhcp6Status")
        eventually(lambda: any(s["hwDhcpSnoopingEnabled"] for s in self.get(path).values()),
                   "snooping to take hold")


class Lab:
    def __init__(self, path):
        self.path = Path(path)
        self.processes = []
        self.relays = []
        self.cleanup = contextlib.ExitStack()

    def __enter__(self):
        # Its own /run/netns, so that labs in parallel processes do not see each other's VRFs.
        _checked(_libc.unshare(CLONE_NEWNS))
        run("mount", "--make-rprivate", "/")
        run("mount", "-t", "tmpfs", "tmpfs", "/run")
        return self

    def __exit__(self, failure, *_):
        try:
            for relay in self.relays:
                if relay.process:
                    relay.stop()
                log = relay.log.read_text()
                assert "internal error" not in log and "Sanitizer" not in log, log
        finally:
            for process in self.processes:
                process.kill()
                process.wait()
            self.cleanup.close()
            run("umount", "--lazy", "/run")
            for log in self.path.glob("*/log") if failure else ():
                print(f"--- {log}\n{log.read_text()[-4000:]}")

    def directory(self, name):
        made = self.path / name
        made.mkdir(exist_ok=True)
        return made

    def node(self, name):
        return Node(self, name)

    def vrf(self, name):
        return Node(self, f"vrf-{name}")

    def link(self, a, a_device, b, b_device):
        """A veth pair, up. Checksums are finished as on a wire, which DHCP clients insist on."""
        a.ip(f"link add {a_device} type veth peer name {b_device} netns {b.name}")
        for node, device in ((a, a_device), (b, b_device)):
            node.run("ethtool", "-K", device, "tx", "off")
            node.ip(f"link set {device} up")

    def relay(self, node, state=None, **options):
        """Starts dhcp-relay from a state document."""
        self.relays.append(Relay(node, state or {}, **options))
        return self.relays[-1].start()


class Campus:
    """The usual network. The switch's uplink is in `server_vrf`, if one is named.

    client eth0 -- Ethernet1 [Vlan10 192.0.2.1, 2001:db8:a::1]
                   switch
                   Ethernet9 [198.51.100.1, 2001:db8:f::1] -- eth0 server [.2, ::2]
    """

    SERVER = "198.51.100.2"
    SERVER6 = "2001:db8:f::2"

    def __init__(self, lab, server_vrf=None, suffix=""):
        """A `suffix` to the nodes' names makes a second campus beside the first."""
        self.client, self.switch, self.server = (
            lab.node(name + suffix) for name in ("client", "switch", "server"))
        self.uplink = lab.vrf(server_vrf) if server_vrf else self.switch
        self.switch.forward()
        lab.link(self.client, "eth0", self.switch, "Ethernet1")
        lab.link(self.server, "eth0", self.uplink, "Ethernet9")
        self.switch.bridge("Vlan10", ["Ethernet1"], ["192.0.2.1/24", "2001:db8:a::1/64"])
        self.uplink.address("Ethernet9", "198.51.100.1/24", "2001:db8:f::1/64")
        self.server.address("eth0", f"{self.SERVER}/24", f"{self.SERVER6}/64")
        self.server.ip("route add default via 198.51.100.1", "route add default via 2001:db8:f::1")
        for node, device in ((self.client, "eth0"), (self.switch, "Vlan10"),
                             (self.uplink, "Ethernet9"), (self.server, "eth0")):
            node.link_local(device)


class Chain(Campus):
    """The campus with a second DHCPv6 relay, `core`, where its server was.

    switch -- eth0 [2001:db8:f::2] core Ethernet2 [2001:db8:e::1] -- eth0 server [2001:db8:e::2]
    """

    def __init__(self, lab, server_vrf=None):
        super().__init__(lab)
        self.core, self.server = self.server, lab.node("far")
        uplink = lab.vrf(server_vrf) if server_vrf else self.core
        lab.link(uplink, "Ethernet2", self.server, "eth0")
        uplink.address("Ethernet2", "2001:db8:e::1/64")
        self.server.address("eth0", "2001:db8:e::2/64")
        uplink.link_local("Ethernet2")
        self.server.link_local("eth0")
