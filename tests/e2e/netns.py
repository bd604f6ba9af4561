"""Network namespaces of one end-to-end run: made under names that carry the run's process id, so a run
removes what an earlier run that was killed left behind, and never a namespace of anyone else."""
import atexit
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

PREFIX = "tvx-e2e-"
NETNS_ETC = "/etc/netns"


def ip(*arguments, check=True):
    return subprocess.run(["ip", *arguments], check=check, capture_output=True, text=True).stdout


def process_alive(pid):
    if pid <= 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def pids_in(name):
    """The processes that run in the namespace `name`, by the kernel's own list."""
    return [int(pid) for pid in ip("netns", "pids", name, check=False).split() if pid.isdigit()]


def kill_all_in(name):
    for pid in pids_in(name):
        if pid > 0 and pid != os.getpid():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def remove(name):
    kill_all_in(name)
    ip("netns", "del", name, check=False)
    shutil.rmtree(os.path.join(NETNS_ETC, name), ignore_errors=True)


def remove_leftovers():
    """Namespaces and work folders of runs whose process is gone (killed before their own clean-up ran)."""
    for line in ip("netns", "list", check=False).splitlines():
        found = re.match(PREFIX + r"(\d+)-\S+", line)
        if found and not process_alive(int(found.group(1))):
            remove(found.group(0))
    temporary = tempfile.gettempdir()
    for entry in os.listdir(temporary):
        found = re.match(PREFIX + r"(\d+)-", entry)
        if found and not process_alive(int(found.group(1))):
            shutil.rmtree(os.path.join(temporary, entry), ignore_errors=True)


def begin_run(processes):
    """Removes what killed runs left behind and makes this run's work folder, answered. Whenever the run
    ends, however it ends, its namespaces, the processes then in `processes` and the folder go."""
    remove_leftovers()
    work = tempfile.mkdtemp(prefix=f"{PREFIX}{os.getpid()}-")

    def clean_up():
        Namespace.remove_all()
        for process in processes:
            if process.poll() is None:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)

    def terminated(*_):
        # Not sys.exit: the interpreter would first wait for the run's threads.
        clean_up()
        os._exit(1)

    atexit.register(clean_up)
    signal.signal(signal.SIGTERM, terminated)
    signal.signal(signal.SIGINT, terminated)
    return work


class Namespace:
    """One namespace, with files bound over /etc inside it (resolv.conf, the CA bundle) the way
    `ip netns exec` does for /etc/netns/NAME."""

    made = []

    def __init__(self, role):
        self.name = f"{PREFIX}{os.getpid()}-{role}"
        remove(self.name)
        ip("netns", "add", self.name)
        Namespace.made.append(self)
        self.run("ip", "link", "set", "lo", "up")

    def run(self, *command):
        return subprocess.run(["ip", "netns", "exec", self.name, *command], check=True, capture_output=True,
                              text=True).stdout

    def command(self, *command):
        return ["ip", "netns", "exec", self.name, *command]

    def etc_file(self, relative, content):
        path = os.path.join(NETNS_ETC, self.name, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(content)

    def etc_tree(self, relative, source):
        shutil.copytree(source, os.path.join(NETNS_ETC, self.name, relative), symlinks=True)

    def remove(self):
        remove(self.name)

    @classmethod
    def remove_all(cls):
        for namespace in reversed(cls.made):
            namespace.remove()
        cls.made.clear()


def link(server, client, client_index, bridge="br0"):
    """A veth pair from `client` into the bridge of `server`, with the client's own addresses."""
    outside = f"v{os.getpid() % 100000}c{client_index}"
    ip("link", "add", outside, "type", "veth", "peer", "name", "c0", "netns", client.name)
    ip("link", "set", outside, "netns", server.name)
    server.run("ip", "link", "set", outside, "master", bridge, "up")
    address4 = f"198.51.100.{10 + client_index}"
    address6 = f"2001:db8:1::{10 + client_index:x}"
    client.run("ip", "addr", "add", address4 + "/24", "dev", "c0")
    client.run("ip", "addr", "add", address6 + "/64", "dev", "c0", "nodad")
    client.run("ip", "link", "set", "c0", "up")
    client.run("ip", "route", "add", "default", "via", "198.51.100.1")
    client.run("ip", "-6", "route", "add", "default", "via", "2001:db8:1::1")
    return address4, address6


def wait_until(condition, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
