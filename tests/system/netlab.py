"""A network laboratory for tests: a network namespace holding a bridge, a
tap device for the machine under test (QEMU or the host-built loader) and
the servers it talks to, dnsmasq first.  Only documentation addresses are
used and the namespace has no route out.  Everything is removed again on
every way out: use it as a context manager.

    with NetLab(tftp_root=tmp) as lab:
        qemu ... lab.netns_command() ... -netdev tap,ifname=lab.tap ...
        lab.run("ping", "-c1", "192.0.2.10")

Run as a program it brings a laboratory up or down for tests that are not
written in Python (the unit tests):

    netlab.py up NAME [--dhcp] [--ipv6] [--dns] [--tftp DIR] [--udp-echo PORT]
                  [--tcp-source PORT] [--http DIR]
    netlab.py lossy NAME EVERY
    netlab.py down NAME
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SERVER_ADDRESS = "192.0.2.1"
PREFIX = 24
DHCP_RANGE = ("192.0.2.100", "192.0.2.199")
# A second network on the same bridge, for routing cases.
SECOND_ADDRESS = "198.51.100.1"
# IPv6: the server's address in the prefix that dnsmasq advertises for
# stateless autoconfiguration.
SERVER_ADDRESS6 = "2001:db8::1"
PREFIX6 = "2001:db8::"
# What dnsmasq answers with dns=True: names of the reserved .example domain
# only, an address of each family and a chain of two CNAMEs; other names
# under .example do not exist and nothing is forwarded.
DNS_RECORDS = [
    "host-record=boot.example,192.0.2.1",
    "host-record=six.example,2001:db8::1",
    "cname=alias.example,middle.example",
    "cname=middle.example,boot.example",
]
# The web server's ports: the default and one a device names.
HTTP_PORTS = (80, 8080)
TAP = "lumotap0"
BRIDGE = "lumobr0"
STATE_DIR = Path(tempfile.gettempdir()) / "lumo-netlab"


def why_unavailable():
    """None when laboratories can be made here, else the reason."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for tool in ("ip", "dnsmasq"):
        if not shutil.which(tool) and not Path("/usr/sbin", tool).exists():
            return f"{tool} is not installed (scripts/deps.txt)"
    if not Path("/dev/net/tun").exists():
        return "/dev/net/tun is missing"
    return None


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


# A UDP echo server, run inside the namespace: every datagram goes back to
# its sender.
UDP_ECHO = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", int(sys.argv[1])))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(65535)
    s.sendto(data, peer)
"""

# A TCP server, run inside the namespace on its addresses of both families:
# a client sends a byte count and a newline, and gets that many bytes of
# tcp_pattern back before the server closes; what the client sends after
# the newline is counted and the count follows the pattern as a decimal
# line, or -1 when those bytes are not tcp_pattern too, so both directions
# are checked byte for byte.
TCP_SOURCE = """
import socket, sys, threading
def pattern(n):
    return bytes((i * 2654435761 & 0xffffffff) >> 24 for i in range(n))
def serve(c):
    with c:
        data = b""
        while b"\\n" not in data:
            more = c.recv(65536)
            if not more:
                return
            data += more
        line, rest = data.split(b"\\n", 1)
        size, _, upload = line.partition(b" ")
        upload = int(upload or 0)
        got = bytearray(rest)
        while len(got) < upload:
            more = c.recv(65536)
            if not more:
                break
            got += more
        count = len(got) if got == pattern(len(got)) else -1
        c.sendall(pattern(int(size)) + b"%d\\n" % count)
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", int(sys.argv[1])))
s.listen(8)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
"""


def lossy(name, every):
    """Drops one TCP segment in EVERY, over IPv4 and IPv6, on its way from
    the namespace to the tap, at random (nftables on the bridge)."""
    rules = f"""
table bridge lumo_lossy {{
    chain out {{
        type filter hook output priority 0;
        oifname "{TAP}" ip protocol tcp numgen random mod {every} == 0 drop
        oifname "{TAP}" ip6 nexthdr tcp numgen random mod {every} == 0 drop
    }}
}}
"""
    subprocess.run(["ip", "netns", "exec", name, "nft", "-f", "-"], input=rules, text=True,
                   check=True, capture_output=True)


class NetLab:
    def __init__(self, name=None, tftp_root=None, dhcp=True, udp_echo=None,
                 dnsmasq_options=(), ipv6=False, dns=False, tcp_source=None,
                 http_root=None, owner=None):
        self.name = name or f"lumo-{os.getpid()}"
        # The process whose laboratory this is: when it is gone, a later
        # start removes what it left (a test killed before its clean-up).
        # A laboratory used as a context manager is its process's; one
        # brought up from the command line, whose caller is not known, is
        # kept until `down'.
        self.owner = owner
        self.tap = TAP
        self.bridge = BRIDGE
        self.tftp_root = tftp_root
        self.dhcp = dhcp
        self.udp_echo = udp_echo
        self.ipv6 = ipv6
        self.dns = dns
        self.tcp_source = tcp_source
        self.http_root = http_root
        self.dnsmasq_options = list(dnsmasq_options)
        self.dir = STATE_DIR / self.name
        self.processes = []

    # Namespace commands.
    def netns_command(self, *argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def run(self, *argv, check=True, timeout=60):
        return subprocess.run(self.netns_command(*argv), check=check, capture_output=True,
                              text=True, timeout=timeout)

    def start(self):
        reason = why_unavailable()
        if reason:
            raise RuntimeError(reason)
        remove_orphans()
        remove(self.name)
        self.dir.mkdir(parents=True, exist_ok=True)
        if self.owner:
            (self.dir / "owner").write_text(str(self.owner))
        try:
            self._make_links()
            if self.dhcp or self.tftp_root or self.ipv6 or self.dns:
                self._start_dnsmasq()
            if self.udp_echo:
                self._spawn("udp-echo", [sys.executable, "-c", UDP_ECHO, str(self.udp_echo)])
                self._wait_for("udp-echo", lambda: "ready" in self._output("udp-echo"))
            if self.tcp_source:
                self._spawn("tcp-source",
                            [sys.executable, "-c", TCP_SOURCE, str(self.tcp_source)])
                self._wait_for("tcp-source", lambda: "ready" in self._output("tcp-source"))
            if self.http_root:
                server = str(Path(__file__).with_name("http_server.py"))
                self._spawn("http", [sys.executable, server, str(self.http_root),
                                     *map(str, HTTP_PORTS)])
                self._wait_for("http", lambda: "ready" in self._output("http"))
        except BaseException:
            self.stop()
            raise
        return self

    def _make_links(self):
        n = self.name
        _ip("netns", "add", n)
        _ip("-n", n, "link", "set", "lo", "up")
        if self.ipv6:
            # Addresses usable at once: no duplicate detection in a lab.
            subprocess.run(self.netns_command("sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"),
                           check=True)
        _ip("-n", n, "link", "add", self.bridge, "type", "bridge")
        _ip("-n", n, "addr", "add", f"{SERVER_ADDRESS}/{PREFIX}", "dev", self.bridge)
        _ip("-n", n, "addr", "add", f"{SECOND_ADDRESS}/{PREFIX}", "dev", self.bridge)
        if self.ipv6:
            _ip("-n", n, "-6", "addr", "add", f"{SERVER_ADDRESS6}/64", "dev", self.bridge,
                "nodad")
        _ip("-n", n, "link", "set", self.bridge, "up")
        _ip("-n", n, "tuntap", "add", "dev", self.tap, "mode", "tap")
        _ip("-n", n, "link", "set", self.tap, "master", self.bridge)
        _ip("-n", n, "link", "set", self.tap, "up")

    def _spawn(self, label, argv):
        log = open(self.dir / f"{label}.out", "wb")
        proc = subprocess.Popen(self.netns_command(*argv), stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        log.close()
        self.processes.append(proc)
        (self.dir / f"{label}.pid").write_text(str(proc.pid))
        return proc

    def _start_dnsmasq(self):
        conf = [
            "port=53" if self.dns else "port=0",
            f"interface={self.bridge}",
            "bind-interfaces",
            "except-interface=lo",
            "user=root",
            f"dhcp-leasefile={self.dir / 'leases'}",
            # Its own, not the system's /var/run/dnsmasq.pid, which labs
            # started at the same time would contend for.
            f"pid-file={self.dir / 'dnsmasq.pidfile'}",
            f"log-facility={self.log_path}",
            "log-dhcp",
            "dhcp-authoritative",
        ]
        if self.dhcp:
            conf.append(f"dhcp-range={DHCP_RANGE[0]},{DHCP_RANGE[1]},255.255.255.0,1h")
        if self.dns:
            conf += ["no-resolv", "no-hosts", "log-queries", "local=/example/", *DNS_RECORDS]
        if self.tftp_root:
            conf += ["enable-tftp", f"tftp-root={self.tftp_root}"]
        if self.ipv6:
            conf += ["enable-ra", f"dhcp-range={PREFIX6},ra-only,64,1h"]
        conf += self.dnsmasq_options
        path = self.dir / "dnsmasq.conf"
        path.write_text("\n".join(conf) + "\n")
        self._spawn("dnsmasq", ["dnsmasq", "--keep-in-foreground", f"--conf-file={path}"])
        # Ready once it has bound its sockets and said so.
        self._wait_for("dnsmasq", lambda: "started" in self.log())

    def _output(self, label):
        return (self.dir / f"{label}.out").read_text(errors="replace")

    def _wait_for(self, label, ready):
        proc = self.processes[-1]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if ready():
                return
            if proc.poll() is not None:
                raise RuntimeError(f"{label} ended: {self._output(label)}")
            time.sleep(0.02)
        raise RuntimeError(f"{label} did not start")

    @property
    def log_path(self):
        return self.dir / "dnsmasq.log"

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def stop(self):
        for proc in self.processes:
            _end(proc.pid)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.processes = []
        remove(self.name)

    def __enter__(self):
        self.owner = self.owner or os.getpid()
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def _end(pid):
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def remove(name):
    """Ends the servers a laboratory of that name left and removes it."""
    d = STATE_DIR / name
    if d.is_dir():
        for pidfile in d.glob("*.pid"):
            try:
                _end(int(pidfile.read_text()))
            except (ValueError, OSError):
                pass
    # Anything else still inside the namespace (a QEMU, a ping) ends too.
    pids = _ip("netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ValueError, ProcessLookupError):
            pass
    _ip("netns", "delete", name, check=False)
    if d.is_dir():
        shutil.rmtree(d, ignore_errors=True)


def remove_orphans():
    """Removes the laboratories whose owner has ended."""
    for owner in STATE_DIR.glob("*/owner"):
        try:
            os.kill(int(owner.read_text()), 0)
        except ProcessLookupError:
            remove(owner.parent.name)
        except (ValueError, OSError):
            pass


def main(argv):
    parser = argparse.ArgumentParser(description="A network namespace with dnsmasq for tests.")
    sub = parser.add_subparsers(dest="command", required=True)
    up = sub.add_parser("up")
    up.add_argument("name")
    up.add_argument("--dhcp", action="store_true")
    up.add_argument("--ipv6", action="store_true")
    up.add_argument("--dns", action="store_true")
    up.add_argument("--tftp")
    up.add_argument("--udp-echo", type=int)
    up.add_argument("--tcp-source", type=int)
    up.add_argument("--http")
    lossy_cmd = sub.add_parser("lossy")
    lossy_cmd.add_argument("name")
    lossy_cmd.add_argument("every", type=int)
    down = sub.add_parser("down")
    down.add_argument("name")
    args = parser.parse_args(argv)
    if args.command == "down":
        remove(args.name)
        return 0
    if args.command == "lossy":
        lossy(args.name, args.every)
        return 0
    lab = NetLab(args.name, tftp_root=args.tftp, dhcp=args.dhcp, udp_echo=args.udp_echo,
                 ipv6=args.ipv6, dns=args.dns, tcp_source=args.tcp_source,
                 http_root=args.http)
    try:
        lab.start()
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    # The servers outlive this program; `down' ends them.
    lab.processes = []
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
