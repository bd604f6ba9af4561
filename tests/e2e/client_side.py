"""The client half of a case: the namespace of one client machine, the client's services in it (the
driver program), the helper when the case goes through it, and the user's probes."""
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import threading
import time

import netns
import server_side

HERE = os.path.dirname(os.path.abspath(__file__))


class Driver:
    """tunvexa_e2e_client: one command per line in, one JSON line per answer or event out."""

    def __init__(self, command, env, log):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                        env=env, text=True)
        self.lines = queue.Queue()
        self.events = []  # states, in order
        self.health = []  # health checks: {"verdict", "delayMs", "server"}, with "events" (states told before)
        self.switches = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                told = json.loads(line)
            except json.JSONDecodeError:
                continue
            (self.switches if told.get("event") == "switched" else self.lines).put(told)
        self.lines.put(None)

    def _keep_event(self, line):
        """Keeps a state or health event; false for any other line."""
        if line.get("event") == "state":
            self.events.append(line["state"])
        elif line.get("event") == "health":
            self.health.append(dict(line, events=len(self.events)))
        else:
            return False
        return True

    def next(self, timeout):
        """The next line that is not an event (those are kept in `events` and `health`)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise TimeoutError("the client did not answer in time") from None
            if line is None:
                raise RuntimeError(f"the client ended (exit {self.process.wait()})")
            if self._keep_event(line):
                continue
            return line

    def send(self, command, timeout=60):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        reply = self.next(timeout)
        if "error" in reply:
            raise RuntimeError(f"{command}: {reply['error']}")
        return reply

    def wait_for_state(self, state, timeout):
        return self.wait_for(lambda: bool(self.events) and self.events[-1] == state, timeout)

    def wait_for(self, condition, timeout):
        """Takes in events until `condition` holds; false when it did not within `timeout` seconds."""
        def seen():
            try:
                line = self.lines.get(timeout=0.05)
            except queue.Empty:
                return condition()
            if line is not None:
                self._keep_event(line)
            return condition()
        return condition() or netns.wait_until(seen, timeout, step=0)

    def next_switch(self, timeout):
        """The next automatic switch the client tells of, or None when none comes in time."""
        try:
            return self.switches.get(timeout=timeout)
        except queue.Empty:
            return None

    def kill(self):
        if self.process.pid > 0 and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def quit(self):
        if self.process.poll() is None:
            try:
                self.send("quit", timeout=30)
            except (RuntimeError, TimeoutError, BrokenPipeError):
                pass
            self.process.stdin.close()
        self.process.wait(timeout=30)


class ClientMachine:
    """One client namespace joined to the internet namespace, with its user's files."""

    def __init__(self, internet, index, work, tls, log):
        self.namespace = netns.Namespace(f"c{index}")
        self.address4, self.address6 = netns.link(internet, self.namespace, index)
        # What `ip netns exec` binds over /etc inside the namespace: the resolver the user's programs ask
        # (the tunnel takes its queries), and a CA bundle holding only the run's test CA, which the core
        # reads from its system location whichever backend starts it.
        self.namespace.etc_file("resolv.conf", "nameserver 198.51.100.1\n")
        self.namespace.etc_tree("ssl", "/etc/ssl")
        bundle = os.path.join(netns.NETNS_ETC, self.namespace.name, "ssl/certs/ca-certificates.crt")
        if os.path.lexists(bundle):
            os.remove(bundle)
        shutil.copyfile(tls["ca.pem"], bundle)
        self.home = os.path.join(work, self.namespace.name)
        os.makedirs(self.home)
        self.log = log
        self.helper = None

    def env(self):
        env = dict(os.environ)
        # No session bus: the sign-in of the health case keeps its credentials in the preference file.
        env.update({"XDG_DATA_HOME": self.home + "/data", "XDG_CONFIG_HOME": self.home + "/config",
                    "TMPDIR": self.home, "HOME": self.home, "QT_LOGGING_RULES": "*.debug=false",
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/tunvexa-no-bus"})
        return env

    def start_helper(self, driver, core, rule_sets):
        """The helper, as the product runs it: beside the client and outliving it."""
        self.helper = subprocess.Popen(
            self.namespace.command(driver, "helper-host", "--core", core, "--rule-sets", rule_sets),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, env=self.env(), text=True)
        line = self.helper.stdout.readline()
        if not line:
            raise RuntimeError("the helper did not start")
        return json.loads(line)

    def stop_helper(self):
        if self.helper and self.helper.poll() is None:
            self.helper.stdin.close()
            self.helper.wait(timeout=30)

    def probe(self, *probes):
        command = self.namespace.command(sys.executable, os.path.join(HERE, "e2e_probe.py"), json.dumps(probes))
        completed = subprocess.run(command, capture_output=True, text=True, timeout=60)
        if completed.returncode != 0:
            raise RuntimeError("probe failed: " + completed.stderr)
        return json.loads(completed.stdout)

    def start_probe(self, *probes):
        command = self.namespace.command(sys.executable, os.path.join(HERE, "e2e_probe.py"), json.dumps(probes))
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log, text=True)

    def cores(self, executable):
        """Tunnel cores running in this namespace: processes of exactly that executable."""
        found = []
        for pid in netns.pids_in(self.namespace.name):
            try:
                if os.readlink(f"/proc/{pid}/exe") == executable:
                    found.append(pid)
            except OSError:
                pass
        return found

    def core_rules(self):
        """The core's routing rules, both families: those into its table 2022 and the others it adds in
        its priority range (9000-9010)."""
        rules = self.namespace.run("ip", "-4", "rule", "show") + self.namespace.run("ip", "-6", "rule", "show")
        return [line for line in rules.splitlines()
                if "2022" in line or 9000 <= int(line.split(":", 1)[0] or 0) <= 9010]


def proxied_by(protocol):
    return set(server_side.SOURCE_OF[protocol])
