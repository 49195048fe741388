"""The program around the agent: its verbs, the kernel mirror and the journal."""

import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import termios
import threading
from pathlib import Path

import pytest
from lab import CONFIG, PROGRAM, STATUS, Campus, eventually, run
from peers import Dhclient, Mirror, kea4

GLOBAL_SERVER = {CONFIG: {"serverIpGlobal": [{"ip": "198.51.100.2"}]}}
EXAMPLES = sorted(Path(__file__).parents[2].glob("examples/*.json"))


@pytest.fixture
def switch(lab):
    made = lab.node("switch")
    peer = lab.node("peer")
    for number in (1, 2):
        lab.link(made, f"Ethernet{number}", peer, f"eth{number}")
    made.address("Ethernet1", "10.0.1.1/24")
    return made


def relaying(relay):
    return sorted(relay.get()["intfStatus"])


def test_global_server_follows_the_kernel_and_set(lab, switch):
    relay = lab.relay(switch, GLOBAL_SERVER)
    assert relay.get()["intfStatus"] == {"Ethernet1": {
        "prefixBinding": {}, "usingGlobalModeServersV4": True, "usingGlobalModeServersV6": False,
        "absent": False}}

    for commands, expected in [
        (["addr add 10.0.2.1/24 dev Ethernet2"], ["Ethernet1", "Ethernet2"]),
        (["link set Ethernet1 down"], ["Ethernet2"]),
        (["link set Ethernet1 name Ethernet7", "link set Ethernet7 up"], ["Ethernet2", "Ethernet7"]),
        (["link add Vlan5 up type bridge", "link set Ethernet2 master Vlan5",
          "addr add 10.0.5.1/24 dev Vlan5"], ["Ethernet7", "Vlan5"]),
        (["link del Vlan5"], ["Ethernet2", "Ethernet7"]),
    ]:
        switch.ip(*commands)
        eventually(lambda: relaying(relay) == expected, f"{expected} after {commands}")

    relay.configure({"serverIpGlobal": None, "intfConfig": {"Ethernet2": {}}})
    assert relaying(relay) == ["Ethernet2"]
    assert "Removing dhcp relay global mode V4 configs from Ethernet7" in relay.cli("trace").stdout


def test_a_relay_interface_that_does_not_exist_is_said_at_start_and_when_it_appears(lab, switch):
    servers = {"serverIp": [{"ip": "198.51.100.2"}]}
    relay = lab.relay(switch, {CONFIG: {"intfConfig": {"eht1": servers, "Ethernet1": servers}}})
    assert relay.log.read_text().count("relay interfaces that do not exist: eht1\n") == 1
    assert relay.get()["intfStatus"]["eht1"]["absent"]
    assert not relay.get()["intfStatus"]["Ethernet1"]["absent"]

    switch.ip("link set Ethernet2 name eht1", "link set eht1 up")
    eventually(lambda: not relay.get()["intfStatus"]["eht1"]["absent"], "eht1 to exist")
    switch.ip("addr add 10.0.2.1/24 dev eht1")
    eventually(lambda: "relay interface eht1 now exists\n" in relay.log.read_text())
    assert relay.log.read_text().count("eht1") == 2


def test_vrfs_come_and_go(lab, switch):
    relay = lab.relay(switch, GLOBAL_SERVER)

    def vrf_of(intf):
        return relay.get("ip/status")["ipIntfStatus"].get(intf, {}).get("l3Status", {}).get("vrf")

    red = lab.vrf("red")
    switch.ip("link set Ethernet1 netns vrf-red")
    red.ip("link set Ethernet1 up", "addr add 10.0.1.1/24 dev Ethernet1")
    eventually(lambda: vrf_of("Ethernet1") == "red")
    assert relay.get("ip/vrf/status/local")["vrf"]["red"] == {
        "networkNamespace": "vrf-red", "state": "active"}
    assert relaying(relay) == [] and vrf_of("lo") == "default"

    red.delete()
    eventually(lambda: list(relay.get("ip/vrf/status/local")["vrf"]) == ["default"])
    assert vrf_of("Ethernet1") is None


def test_mirror_recovers_from_an_overrun(lab, switch):
    relay = lab.relay(switch)
    relay.process.send_signal(signal.SIGSTOP)
    churn = ["addr add 10.9.0.1/32 dev Ethernet2", "addr del 10.9.0.1/32 dev Ethernet2"] * 15000
    switch.ip(*churn, "addr del 10.0.1.1/24 dev Ethernet1", "addr add 10.0.2.1/24 dev Ethernet2")
    relay.process.send_signal(signal.SIGCONT)

    def addressed():
        return sorted(relay.get("ip/status")["vrfIpIntfStatus"]["default"]["ipIntfStatus"])
    eventually(lambda: addressed() == ["Ethernet2", "lo"])
    assert "reading namespace default anew" in relay.cli("trace").stdout


def test_the_document_wins_over_the_kernel_until_it_lets_go(lab, switch):
    relay = lab.relay(switch, {"bridging/config": {"bridgeMacAddr": "02:00:00:00:00:99"}})
    switch.ip("link set Ethernet1 address 02:00:00:00:00:01")
    eventually(lambda: relay.get("hardware/entmib")["systemMacAddr"] == "02:00:00:00:00:01")
    assert relay.get("bridging/config")["bridgeMacAddr"] == "02:00:00:00:00:99"
    relay.set({"bridging/config": {"bridgeMacAddr": None}})
    assert relay.get("bridging/config")["bridgeMacAddr"] == "02:00:00:00:00:01"


def test_status_outlives_a_kill_and_a_torn_journal(lab, switch):
    relay = lab.relay(switch)
    relay.set({"ip/helper/dhcprelay/counterConfig": {"resetAllCountersRequest": 1}})
    stamp = relay.counters()["lastResetAllTime"]
    assert stamp > 0
    relay.kill()
    with open(relay.run_dir / "journal", "a") as journal:
        journal.write(STATUS + ' {"counterStatus":{"lastResetAllTime":1')
    assert relay.start().counters()["lastResetAllTime"] == stamp
    assert relay.log.read_text().count("is torn") == 1

    relay.stop()
    shutil.rmtree(relay.run_dir)
    assert relay.start().counters()["lastResetAllTime"] == 0


def test_bad_requests_and_stalled_clients_change_nothing(lab, switch):
    relay = lab.relay(switch, GLOBAL_SERVER)
    before = relay.get(CONFIG)
    assert (relay.run_dir / "control").stat().st_mode & 0o777 == 0o600

    def connect(request):
        client = switch.socket(socket.AF_UNIX)
        client.settimeout(None)
        client.connect(f"/proc/self/fd/{directory}/control")
        client.sendall(request)
        return client

    directory = os.open(relay.run_dir, os.O_PATH)
    for _ in range(100):
        connect(b'S{"never finished')
    bad_document = json.dumps({CONFIG: {"alwaysOn": True, "dscpV4": 64}})
    agents_own = json.dumps({STATUS: {"hasIPv4ServerGlobal": False}})
    for request in (b"", b"\xff" * 1000, b"S" + b"[" * 100000, b"S" + bad_document.encode(),
                    b"S" + agents_own.encode()):
        client = connect(request)
        client.shutdown(socket.SHUT_WR)
        assert client.recv(1) == b"\x15"

    for arguments, stdin, message in [
        (["set", "-"], bad_document, f"standard input: {CONFIG}.dscpV4: 64 is not in 0..63\n"),
        (["get", "no/such"], "", "no/such: unknown path\n"),
        (["command", "dump"], "", "dump: unknown command\n"),
        (["run"], "", f"{relay.run_dir}: another dhcp-relay is already running there\n"),
    ]:
        result = relay.cli(*arguments, input=stdin, check=False)
        assert (result.returncode, result.stdout, result.stderr) == (1, "", message)
    assert relay.get(CONFIG) == before and relay.get()["hasIPv4ServerGlobal"]


def test_toggle_files_are_checked_at_start(lab, switch):
    toggles = lab.directory("toggles")
    (toggles / "DhcpLib.json").write_text('{"DhcpRelayTunnelEncapReplies": "no"}')
    (toggles / "DhcpRelay.json").write_text("[]")
    relay = lab.relay(switch, GLOBAL_SERVER, arguments=("--toggle-dir", toggles))
    log = relay.log.read_text()
    assert (f'{toggles}/DhcpLib.json.DhcpRelayTunnelEncapReplies: "no" is not true or false; it '
            "is ignored") in log
    assert (f"{toggles}/DhcpRelay.json: [] is not an object from toggle name to true or false; its "
            "toggles keep their defaults") in log


def megabytes(relay):
    status = Path(f"/proc/{relay.process.pid}/status").read_text()
    return int(re.search(r"VmRSS:\s*(\d+)", status)[1]) / 1024


def test_requests_share_one_budget(lab, switch):
    # The sanitizer holds on to freed memory for a while; what is measured is what requests hold.
    relay = lab.relay(switch, env={"ASAN_OPTIONS": "quarantine_size_mb=0"})
    directory = os.open(relay.run_dir, os.O_PATH)
    idle = megabytes(relay)

    unfinished = []
    for _ in range(64):
        unfinished.append(switch.socket(socket.AF_UNIX))
        unfinished[-1].connect(f"/proc/self/fd/{directory}/control")
        unfinished[-1].sendall(b"S" + b"x" * (8 << 20))  # Refused at its first byte, once ended.
    # Requests hold what they sent, all of the budget at most, beside the few MB that the program
    # itself takes meanwhile.
    assert megabytes(relay) - idle < 64 + 8

    answers = []
    for client in unfinished:
        client.settimeout(60)
        client.shutdown(socket.SHUT_WR)
        answers.append(client.recv(1000))
        client.close()
    busy = b"\x15the control socket is busy: its requests hold all of its 64 MiB"
    assert answers.count(busy) >= 48 and all(a.startswith(b"\x15") for a in answers), answers
    assert relay.get(CONFIG)["intfConfig"] == {}  # All that the requests held is free again.

    alone = switch.socket(socket.AF_UNIX)
    alone.settimeout(60)
    alone.connect(f"/proc/self/fd/{directory}/control")
    alone.sendall(b"S" + b"x" * (64 << 20))
    alone.shutdown(socket.SHUT_WR)
    assert alone.recv(1000) == b"\x15the request is too long: the limit is 64 MiB"


def test_a_large_get_holds_no_packets(lab):
    net = Campus(lab)
    relay = lab.relay(net.switch, {CONFIG: {"intfConfig": {"Vlan10": {
        "serverIp": [{"ip": Campus.SERVER}], "serverIp6": [{"ip": Campus.SERVER6}],
        "route6Install": "pd"}}}})
    mirror = Mirror(net)
    held = 20_000
    mirror.delegate(held)

    def bindings(text):
        return len(json.loads(text)["intfStatus"]["Vlan10"]["prefixBinding"])
    eventually(lambda: bindings(relay.cli("get", STATUS).stdout) == held, "the bindings")

    # While gets are written, packets wait for none of them.
    answers, waits = [], []
    askers = [threading.Thread(target=lambda: answers.append(relay.cli("get", STATUS).stdout))
              for _ in range(3)]
    for asker in askers:
        asker.start()
    while any(asker.is_alive() for asker in askers):
        waits.append(mirror.exchange4())
    mirror.close()
    assert [bindings(answer) for answer in answers] == [held] * 3
    assert max(waits) < 0.25, f"a DHCPv4 exchange waited {max(waits):.2f} s"


def test_one_relay_to_a_network_namespace_beside_a_dhcp_server(lab, switch):
    client = lab.node("client")
    lab.link(client, "eth0", switch, "Ethernet3")
    switch.address("Ethernet3", "192.0.2.1/24")
    kea4(switch, interfaces=["Ethernet3"], socket_type="raw")
    relay = lab.relay(switch)

    second = lab.directory("second")
    result = switch.run(PROGRAM, "run", "--run-dir", second / "run", "--persist-dir",
                        second / "persist", check=False)
    assert (result.returncode, result.stderr) == (1, (
        "another dhcp-relay is already running in this network namespace "
        f"(process {relay.process.pid}, run directory {relay.run_dir})\n"))
    assert not (second / "persist").exists()
    assert Dhclient(client).lease().startswith("192.0.2.1")  # The server still serves.

    relay.stop()  # The namespace's claim goes with the process.
    relay.start()


def test_trace_says_why_it_cannot_read_the_ring(lab, switch):
    relay = lab.relay(switch)
    nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    result = run(*nobody, PROGRAM, "trace", "--run-dir", relay.run_dir, check=False)
    assert (result.returncode, result.stderr) == (
        1, f"{relay.run_dir}: cannot read the trace ring: Permission denied\n")
    assert "Agent::doInit" in relay.cli("trace").stdout


def test_trace_finds_a_ring_that_zipmarkdir_moved(lab, switch):
    moved = lab.directory("rings")
    relay = lab.relay(switch, env={"ZIPMARKDIR": str(moved)})
    assert [ring.name for ring in moved.iterdir()] == ["DhcpRelay.qt"]
    for environment in ({}, {"ZIPMARKDIR": str(moved)}):
        traced = relay.cli("trace", env={**os.environ, **environment})
        assert "Agent::doInit" in traced.stdout, environment
    relay.stop()
    shutil.rmtree(moved)
    result = relay.cli("trace", check=False)
    assert (result.returncode, result.stderr) == (1, f"{relay.run_dir}: there is no trace ring\n")


def test_the_dump_comes_from_a_child_that_is_reaped(lab, switch):
    odd = "Odd\x15name"  # The byte that refuses a request, in a name that the dump shows.
    switch.run("ip", "link", "add", odd, "up", "type", "bridge")
    dhcp6 = {"serverIp6": [{"ip": "2001:db8::2"}]}  # The dump shows the DHCPv6 relay.
    relay = lab.relay(switch, {CONFIG: {"intfConfig": {odd: dhcp6}}})
    dump = relay.cli("command", "DUMP_DHCPRELAY_STATE").stdout
    assert dump.startswith("\n-----------DhcpRelay Internal State Dump-------------\n\n")
    assert f"Interface: {odd}\n" in dump
    eventually(lambda: run("pgrep", "-P", str(relay.process.pid), check=False).returncode == 1)


IDLE_LIMIT = 60  # What a control client may take for each step, as docs/reference.md says.
ROOM_TAKEN = b"\x15the control socket is busy: its 64 connections are taken"


def test_clients_that_read_slowly_hold_no_one_up(lab, switch):
    relay = lab.relay(switch)
    many = {f"Vlan{number}": {"serverIp6": [{"ip": "2001:db8:f::2"}]} for number in range(1, 4000)}
    relay.configure({"intfConfig": many})  # Answers longer than a socket holds.
    directory = os.open(relay.run_dir, os.O_PATH)
    get = b"G" + CONFIG.encode()

    def connect():
        client = switch.socket(socket.AF_UNIX)
        client.settimeout(IDLE_LIMIT + 30)
        client.connect(f"/proc/self/fd/{directory}/control")
        return client

    def ask(request):
        client = connect()
        client.sendall(request)
        client.shutdown(socket.SHUT_WR)
        return client

    def read_all(client):
        answer = b""
        while chunk := client.recv(1 << 16):
            answer += chunk
        return answer

    def children():
        return len(run("pgrep", "-P", str(relay.process.pid), check=False).stdout.split())

    whole = read_all(ask(get))
    assert whole.endswith(b"\x06") and len(whole) > 1 << 20

    done = threading.Event()

    def read_slowly(client):
        with contextlib.suppress(OSError):  # The lab closes it after a failure.
            while not done.is_set() and client.recv(1):
                done.wait(0.5)

    slow, readers = [], []

    def add_slow_reader():
        slow.append(ask(get))
        readers.append(threading.Thread(target=read_slowly, args=(slow[-1],)))
        readers[-1].start()

    # Beside one client that reads slowly and four that never read their dumps, an operator's get
    # is answered at once.
    add_slow_reader()
    stalled = [ask(b"CDUMP_DHCPRELAY_STATE") for _ in range(4)]
    eventually(lambda: children() == 5)
    assert json.loads(relay.cli("get", CONFIG, timeout=IDLE_LIMIT).stdout) == json.loads(whole[:-1])

    # Once every turn is taken, a request waits for the first to be let go; connections that ask
    # nothing go before it.
    for _ in range(3):
        add_slow_reader()
    waiting = ask(get)
    dump = []
    dumper = threading.Thread(target=lambda: dump.append(
        relay.cli("command", "DUMP_DHCPRELAY_STATE", check=False, timeout=2 * IDLE_LIMIT)))
    dumper.start()
    eventually(lambda: children() == 8)
    idle = [connect() for _ in range(64)]
    idle[0].settimeout(10)
    assert idle[0].recv(1000) == ROOM_TAKEN and children() == 8

    assert read_all(waiting) == whole
    dumper.join()
    assert dump[0].returncode == 0 and "Interface: Vlan3999" in dump[0].stdout, dump[0].stderr
    eventually(lambda: children() == 0, "the answers that nobody takes to be let go", IDLE_LIMIT)
    done.set()
    for reader in readers:
        reader.join()
    for client in slow:
        cut = read_all(client)
        assert len(cut) < len(whole) and not cut.endswith(b"\x06")
    assert all(read_all(client) for client in stalled)
    assert relay.get()["hasIPv6ServerGlobal"] is False
    del idle



class Control:
    """Clients of a relay's control socket, made byte by byte, and what the relay holds for them."""

    GET = b"G" + CONFIG.encode()

    def __init__(self, relay):
        self.relay = relay
        self.directory = os.open(relay.run_dir, os.O_PATH)

    def connect(self):
        client = self.relay.node.socket(socket.AF_UNIX)
        client.connect(f"/proc/self/fd/{self.directory}/control")
        return client

    def ask(self, request, whole=True):
        client = self.connect()
        client.sendall(request)
        if whole:
            client.shutdown(socket.SHUT_WR)
        return client

    def hold_the_turns(self):
        """Four gets whose long answers nobody reads: they take every turn for a get, for 60 s."""
        many = {f"Vlan{number}": {"serverIp6": [{"ip": "2001:db8:f::2"}]}
                for number in range(1, 4000)}
        self.relay.configure({"intfConfig": many})
        unread = [self.ask(self.GET) for _ in range(4)]
        eventually(lambda: self.children() == 4, "the four answers to be written")
        return unread

    def children(self):
        return len(run("pgrep", "-P", str(self.relay.process.pid), check=False).stdout.split())

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.relay.process.pid}/fd"))

    @staticmethod
    def taken(*clients):
        """Waits until the relay has read all that the clients sent."""
        def unread(client):
            return struct.unpack("i", fcntl.ioctl(client, termios.TIOCOUTQ, bytes(4)))[0]
        eventually(lambda: not any(map(unread, clients)), "the relay to read the requests")

    @contextlib.contextmanager
    def stopped(self):
        """What the clients do meanwhile, the relay finds together in its next turn, in order."""
        stat = Path(f"/proc/{self.relay.process.pid}/stat")
        self.relay.process.send_signal(signal.SIGSTOP)
        eventually(lambda: stat.read_text().rsplit(")", 1)[1].split()[0] == "T", "the stop")
        try:
            yield
        finally:
            self.relay.process.send_signal(signal.SIGCONT)


def test_a_set_that_was_applied_is_answered_as_done_when_room_is_made(lab, switch):
    relay = lab.relay(switch)
    control = Control(relay)
    unread = control.hold_the_turns()
    applied = control.ask(b"S" + json.dumps({CONFIG: {"dscpV4": 10}}).encode(), whole=False)
    waiting = [control.ask(Control.GET) for _ in range(59)]
    control.taken(applied, *waiting)

    # The set is applied in the turn in which a 65th client comes, and it is the oldest connection
    # that no child answers: the oldest get that waits gives its place instead, and is told why.
    with control.stopped():
        applied.shutdown(socket.SHUT_WR)
        control.connect()
    assert applied.recv(100) == b"\x06"
    assert waiting[0].recv(100) == ROOM_TAKEN
    for client in unread + waiting:
        client.close()
    assert relay.get(CONFIG)["dscpV4"] == 10


def test_a_request_closed_for_room_is_told_so(lab, switch):
    relay = lab.relay(switch)
    control = Control(relay)
    control.hold_the_turns()
    before = control.descriptors()

    def operator(verb, argument):
        return subprocess.Popen([PROGRAM, verb, "--run-dir", relay.run_dir, argument],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def told(asking):
        assert asking.communicate(timeout=30) == (
            "", "the control socket is busy: its 64 connections are taken\n")
        assert asking.returncode == 1

    # The operator's get is the oldest that waits.
    get = operator("get", CONFIG)
    eventually(lambda: control.descriptors() == before + 1, "the operator's get to come in")
    control.taken(*[control.ask(Control.GET) for _ in range(59)])
    one_more = control.connect()
    told(get)

    # The operator's set is the only one still being sent.
    one_more.close()
    eventually(lambda: control.descriptors() == before + 59)
    document = lab.directory("set") / "long.json"
    document.write_text(json.dumps({CONFIG: {"dscpV4": 10}}) + " " * (8 << 20))
    with control.stopped():
        set_ = operator("set", document)
        sending = Path(f"/proc/{set_.pid}/wchan")
        eventually(lambda: sending.read_text() == "sock_alloc_send_pskb", "the set to be sent")
        control.connect()
    told(set_)


def test_a_client_that_hangs_up_while_it_waits_gives_its_place_back(lab, switch):
    relay = lab.relay(switch)
    control = Control(relay)
    unread = control.hold_the_turns()
    before = control.descriptors()
    waiting = [control.ask(Control.GET) for _ in range(60)]
    eventually(lambda: control.descriptors() == before + 60)
    control.taken(*waiting)
    for client in waiting:
        client.close()
    eventually(lambda: control.descriptors() == before, "the places to be given back")

    # No answer is written for them once the turns are free, and the operator comes first.
    for client in unread:
        client.close()
    eventually(lambda: control.children() == 0)
    relay.configure({"dscpV4": 10})
    assert relay.get(CONFIG)["dscpV4"] == 10


def test_a_request_holds_what_it_sent(lab, switch):
    relay = lab.relay(switch)
    control = Control(relay)
    # Half the budget and a byte, then more a byte at a time.
    trickle = control.ask(b"S" + b" " * (32 << 20), whole=False)
    for _ in range(3):
        trickle.sendall(b" ")
    control.taken(trickle)

    assert relay.get(CONFIG)["intfConfig"] == {}
    document = b"S" + json.dumps({CONFIG: {"dscpV4": 10}}).encode()
    rest = control.ask(document + b" " * (31 << 20))
    rest.settimeout(30)
    assert rest.recv(100) == b"\x06"
    assert relay.get(CONFIG)["dscpV4"] == 10
    trickle.shutdown(socket.SHUT_WR)
    assert trickle.recv(100).startswith(b"\x15")  # Not a document.

def test_a_start_that_cannot_work_says_why_and_makes_nothing(tmp_path):
    alone = shutil.copy(PROGRAM, tmp_path)
    directories = ["--run-dir", tmp_path / "run", "--persist-dir", tmp_path / "persist"]
    for command, status, message in [
        ([alone, "run"], 1, "cannot load the plug-in"),
        (["setpriv", "--bounding-set=-all", "--inh-caps=-all", PROGRAM, "run"], 1, "needs root"),
        # Ports 67 and 547 are only bound once the agent runs.
        (["setpriv", "--bounding-set=-net_bind_service", PROGRAM, "run"], 1, "run needs root, or "
         "CAP_NET_RAW, CAP_NET_ADMIN and CAP_NET_BIND_SERVICE: Permission denied"),
        ([PROGRAM, "run", "--state", "/no/such"], 1, "/no/such: No such file"),
        ([PROGRAM, "run", "--state", ""], 2, "--state"),
        ([PROGRAM, "run", "--enterprise-number", "x"], 2, "--enterprise-number"),
        ([PROGRAM, "frob"], 2, "frob: unknown verb"),
    ]:
        result = run(*command, *directories, check=False)
        assert result.returncode == status and message in result.stderr, result
        assert os.listdir(tmp_path) == ["dhcp-relay"]


def test_a_directory_that_others_can_write_to_is_refused(lab):
    node = lab.node("switch")
    for name, mode, owner, message in [
        ("run", 0o777, 0, "others may write to it"),
        ("run", 0o1777, 0, "others may write to it"),
        ("run", 0o775, 0, "others may write to it"),
        ("run", 0o700, 65534, "belongs to another user"),
        ("persist", 0o777, 0, "others may write to it"),
    ]:
        base = lab.directory(f"refused-{name}-{mode:o}-{owner}")
        directories = {"run": base / "run", "persist": base / "persist"}
        directories[name].mkdir()
        os.chmod(directories[name], mode)
        os.chown(directories[name], owner, owner)
        process = node.spawn(PROGRAM, "run", "--run-dir", directories["run"], "--persist-dir",
                             directories["persist"], log=base / "log")
        assert process.wait(30) == 1
        assert (base / "log").read_text() == f"{directories[name]}: {message}\n"
        assert os.listdir(directories[name]) == []


def test_check_and_set_refuse_servers_that_can_never_work(lab, switch, tmp_path):
    relay = lab.relay(switch, GLOBAL_SERVER)
    before = relay.get(CONFIG)
    intf = f"{CONFIG}.intfConfig[Vlan10]"
    for servers, message in [
        ({"serverIp": [{"ip": "198.51.100.2", "vrf": ""}]}, ".serverIp[0]: vrf must not be empty"),
        ({"serverHostname": [{"hostname": "dhcp.example.net", "vrf": ""}]},
         ".serverHostname[0]: vrf must not be empty"),
        ({"serverIp": [{"ip": "198.51.100.2"}, {"ip": "127.0.0.1"}]},
         ".serverIp[1]: ip is a loopback address, and names no server"),
        ({"serverIp": [{"ip": "224.0.0.1"}]},
         ".serverIp[0]: ip is an IPv4 multicast address, and names no server"),
        ({"serverIp6": [{"ip": "ff02::1:2"}]},
         ".serverIp6[0]: ip is link-scoped, and names a server only with srcIntf"),
        ({"serverIp6": [{"ip": "::"}]}, ".serverIp6[0]: ip is unspecified, and names no server"),
    ]:
        document = tmp_path / "state.json"
        document.write_text(json.dumps({CONFIG: {"intfConfig": {"Vlan10": servers}}}))
        for result in (run(PROGRAM, "check", document, check=False),
                       relay.cli("set", document, check=False)):
            assert (result.returncode, result.stderr) == (1, f"{document}: {intf}{message}\n")
    assert relay.get(CONFIG) == before

    document.write_text(json.dumps({CONFIG: {"intfConfig": {"Vlan10": {
        "serverIp": [{"ip": "198.51.100.2"}],
        "serverIp6": [{"ip": "ff05::1:3"}, {"ip": "ff08::1:3"}, {"ip": "2001:db8:f::2"}]}}}}))
    run(PROGRAM, "check", document)


def test_the_examples_are_valid():
    assert EXAMPLES
    for example in EXAMPLES:
        run(PROGRAM, "check", example)
