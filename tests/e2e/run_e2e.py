#!/usr/bin/env python3
"""End to end with the real tunnel core: the client's own services connect through the real sing-box
1.10.7 (both builds, through the local backend and through the helper) to a real proxy server in network
namespaces this run makes, and the run checks what the user's traffic does: routing by mode, TCP and
UDP per protocol, DNS by query type, a switch moving an open download, latency figures while connected,
stop times, the clean-up after the client or the core is killed, a core frozen with SIGSTOP noticed by the
health checks and restarted, and the automatic switch away from a server that went down and back.

Needs root and /dev/net/tun, and fails saying so where either is missing. Everything it makes is
removed when it ends, however it ends; what a killed earlier run left is removed at its start.
"""
import argparse
import ipaddress
import json
import os
import shutil
import signal
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import netns
import server_side
from client_side import ClientMachine, Driver, proxied_by

BUILDS = [("gvisor", "sing-box-1.10.7"), ("no-gvisor", "sing-box-1.10.7-no-gvisor")]
# Every build runs the system stack: on the gvisor stack a request through a server that is down hangs.
TUN_STACK = "system"
BACKENDS = ["local", "helper"]
PROTOCOL_ORDER = [protocol for protocol, _, _, _ in server_side.PROTOCOLS]
DOWN_NODE = len(PROTOCOL_ORDER)
FAKE_RANGE = ipaddress.ip_network("198.18.0.0/15")
USER_RESOLVER = "198.51.100.1"
CUT_LIMIT = 3.0  # seconds from a switch to the end of a download it moved
HEALTH_PERIOD_MS = 1000  # the health checks' period in the frozen-core check (the product's is 30 s)
DEAD_LIMIT = 3.0  # seconds from a request through a server that is down to its failure
print_lock = threading.Lock()


def say(text):
    with print_lock:
        print(text, flush=True)


class Checks:
    def __init__(self, case):
        self.case, self.failures, self.figures = case, [], {}

    def check(self, name, passed, detail=""):
        say(f"{'PASS' if passed else 'FAIL'} [{self.case}] {name}" + ("" if passed else f": {detail}"))
        if not passed:
            self.failures.append(name)
        return passed

    def figure(self, name, value):
        self.figures[name] = value
        say(f"FIGURE [{self.case}] {name}: {value}")


def read_lines(path):
    try:
        with open(path) as file:
            return file.read().splitlines()
    except FileNotFoundError:
        return []


def fake(address):
    try:
        return ipaddress.ip_address(address) in FAKE_RANGE
    except ValueError:
        return False


class Case:
    """One build through one backend, on a client machine of its own."""

    def __init__(self, options, internet, index, build, backend, materials):
        self.name = f"{build[0]}/{backend}"
        self.checks = Checks(self.name)
        self.core = os.path.join(options.core_dir, build[1])
        self.backend, self.options, self.materials = backend, options, materials
        self.log_path = os.path.join(materials["work"], f"case-{index}.log")
        self.log = open(self.log_path, "w")
        self.machine = ClientMachine(internet, index, materials["work"], materials["tls"], self.log)
        support = os.path.join(self.machine.home, "data/Tunvexa/Tunvexa")
        self.core_executable = os.path.join(support, "sing-box")
        self.document = os.path.join(support, "sing-box-config.json")
        self.helper_files = None  # the helper's socket, state directory and core slot, in helper cases

    def start_client(self):
        command = [self.options.driver, "client", "--backend", self.backend, "--core", self.core,
                   "--rule-sets", self.materials["rule_sets"], "--nodes", self.materials["nodes"],
                   "--remote-resolver", f"udp://{server_side.FOREIGN_DNS}",
                   "--local-resolver", f"udp://{server_side.DOMESTIC_DNS}",
                   "--delay-test-url", f"https://{server_side.FOREIGN_WEB}/"]
        if self.helper_files:
            command += ["--socket", self.helper_files["socket"], "--core-slot", self.helper_files["coreSlot"]]
        driver = Driver(self.machine.namespace.command(*command), self.machine.env(), self.log)
        ready = driver.next(60)
        return driver, ready.get("leftover", [])

    def connect(self, driver, node, mode="smart"):
        reply = driver.send(f"connect {node} {mode}", timeout=60)
        # The service takes the engine's snapshot a moment after the start returns.
        if not driver.wait_for_state("connected", 10):
            raise RuntimeError(f"connecting through node {node} did not connect: {driver.events}")
        return reply["ms"]

    def run(self):
        try:
            if self.backend == "helper":
                self.helper_files = self.machine.start_helper(self.options.driver, self.core,
                                                              self.materials["rule_sets"])
                self.core_executable = self.helper_files["coreSlot"]
                self.document = os.path.join(self.helper_files["state"], "sing-box-config.json")
            driver, _ = self.start_client()
            self.latency_outside(driver)
            self.checks.figure("connect ms", self.connect(driver, 0))
            self.stack_chosen()
            self.protocols(driver)
            self.dns_smart()
            self.routing_smart()
            self.routing_global(driver)
            self.switch_moves_download(driver)
            self.dead_server_fails_fast(driver)
            self.latency_inside(driver)
            self.stop_and_clean(driver)
            self.core_killed(driver)
            self.core_frozen(driver)
            self.client_killed(driver)
        except Exception as error:  # the case cannot go on; what it found so far stands
            self.checks.check("the case ran to its end", False, f"{type(error).__name__}: {error}")
        finally:
            self.machine.stop_helper()
            self.log.close()
            if self.checks.failures:
                with open(self.log_path) as log:
                    say(f"---- log of [{self.name}] (last 80 lines)\n" + "".join(log.readlines()[-80:]))
        return self.checks

    def probe(self, *probes):
        return self.machine.probe(*probes)

    def stack_chosen(self):
        with open(self.document) as file:
            stack = json.load(file)["inbounds"][0].get("stack")
        self.checks.check(f"the client runs the {TUN_STACK} tun stack", stack == TUN_STACK,
                          f"the document asks for {stack}")

    def protocols(self, driver):
        """Each protocol carries TCP (by name and over IPv6) and UDP to the foreign side, while domestic
        traffic stays direct."""
        foreign = f"http://{server_side.FOREIGN_NAME}/"
        for index, protocol in enumerate(PROTOCOL_ORDER):
            if index:
                driver.send(f"switch {index}")
            via = proxied_by(protocol)
            tcp, tcp6, udp, domestic = self.probe({"http": foreign}, {"http": f"http://[{server_side.FOREIGN_WEB6}]/"},
                                                  {"udp": [server_side.FOREIGN_WEB, 7]},
                                                  {"http": f"http://{server_side.DOMESTIC_NAME}/"})
            self.checks.check(f"{protocol}: TCP to a foreign name goes through it", tcp.get("peer") in via, tcp)
            self.checks.check(f"{protocol}: TCP over IPv6 goes through it", tcp6.get("peer") in via, tcp6)
            self.checks.check(f"{protocol}: UDP goes through it", udp.get("peer") in via, udp)
            self.checks.check(f"{protocol}: a domestic name stays direct (smart)",
                              domestic.get("peer") == self.machine.address4, domestic)

    def dns_smart(self):
        def ask(name, kind):
            return {"dns": [name, kind], "via": USER_RESOLVER}

        domestic_a, foreign_a, foreign_aaaa, foreign_txt, domestic_txt = self.probe(
            ask(server_side.DOMESTIC_NAME, "A"), ask(server_side.FOREIGN_NAME, "A"),
            ask(server_side.FOREIGN_NAME, "AAAA"), ask(server_side.FOREIGN_NAME, "TXT"),
            ask(server_side.DOMESTIC_NAME, "TXT"))
        self.checks.check("DNS A of a domestic name: the domestic resolver's address",
                          domestic_a.get("answers") == [server_side.DOMESTIC_WEB], domestic_a)
        self.checks.check("DNS A of a foreign name: a fake address",
                          len(foreign_a.get("answers", [])) == 1 and fake(foreign_a["answers"][0]), foreign_a)
        self.checks.check("DNS AAAA of a foreign name: no IPv6 address (names resolve to IPv4 only)",
                          "error" not in foreign_aaaa and not any(":" in a for a in foreign_aaaa.get("answers", [])),
                          foreign_aaaa)
        self.checks.check("DNS TXT of a foreign name: answered by the foreign resolver through the proxy",
                          foreign_txt.get("answers") == ["resolver=foreign"], foreign_txt)
        self.checks.check("DNS TXT of a domestic name: answered by the domestic resolver",
                          domestic_txt.get("answers") == ["resolver=domestic"], domestic_txt)
        leaked = [line for line in read_lines(os.path.join(self.materials["work"], "dns-domestic.log"))
                  if server_side.FOREIGN_NAME in line and line.endswith(" " + self.machine.address4)]
        self.checks.check("no query for a foreign name reaches the domestic resolver", not leaked, leaked)

    def routing_smart(self):
        by_address, foreign = self.probe({"http": f"http://{server_side.DOMESTIC_WEB}/"},
                                         {"http": f"http://{server_side.FOREIGN_WEB}/"})
        self.checks.check("smart: a domestic address goes direct", by_address.get("peer") == self.machine.address4,
                          by_address)
        self.checks.check("smart: a foreign address goes through the proxy",
                          foreign.get("peer") in proxied_by(PROTOCOL_ORDER[-1]), foreign)

    def routing_global(self, driver):
        reply = driver.send("mode global")
        self.checks.check("the mode switches to global in place", reply.get("smart") is False, reply)
        via = proxied_by(PROTOCOL_ORDER[-1])
        by_name, by_address, udp, answer, txt = self.probe(
            {"http": f"http://{server_side.DOMESTIC_NAME}/"}, {"http": f"http://{server_side.DOMESTIC_WEB}/"},
            {"udp": [server_side.DOMESTIC_WEB, 7]}, {"dns": [server_side.DOMESTIC_NAME, "A"], "via": USER_RESOLVER},
            {"dns": [server_side.DOMESTIC_NAME, "TXT"], "via": USER_RESOLVER})
        self.checks.check("global: a domestic name goes through the proxy", by_name.get("peer") in via, by_name)
        self.checks.check("global: a domestic address goes through the proxy", by_address.get("peer") in via,
                          by_address)
        self.checks.check("global: domestic UDP goes through the proxy", udp.get("peer") in via, udp)
        self.checks.check("global: DNS A of a domestic name is a fake address",
                          len(answer.get("answers", [])) == 1 and fake(answer["answers"][0]), answer)
        self.checks.check("global: DNS TXT of a domestic name goes to the foreign resolver",
                          txt.get("answers") == ["resolver=foreign"], txt)
        driver.send("mode smart")
        back = self.probe({"http": f"http://{server_side.DOMESTIC_NAME}/"})[0]
        self.checks.check("back in smart mode a domestic name goes direct again",
                          back.get("peer") == self.machine.address4, back)

    def switch_moves_download(self, driver):
        """A download open during a switch moves at once: it is cut, and the next request takes the new
        server."""
        old, new = len(PROTOCOL_ORDER) - 1, 0
        download = self.machine.start_probe({"download": f"http://{server_side.FOREIGN_NAME}/slow"})
        if download.stdout.readline().strip() != "receiving":
            raise RuntimeError("the download did not start")
        switched_at = time.monotonic()
        driver.send(f"switch {new}")
        result = json.loads(download.communicate(timeout=60)[0])[0]
        cut_after = time.monotonic() - switched_at
        self.checks.figure("download ended after the switch, s", round(cut_after, 2))
        self.checks.check(f"a switch cuts a download open on the old server within {CUT_LIMIT} s",
                          cut_after < CUT_LIMIT, f"it ran on {cut_after:.1f} s after the switch: {result}")
        after = self.probe({"http": f"http://{server_side.FOREIGN_NAME}/"})[0]
        self.checks.check("after the switch a new request takes the new server",
                          after.get("peer") in proxied_by(PROTOCOL_ORDER[new]),
                          f"{after} (old server {PROTOCOL_ORDER[old]})")

    def dead_server_fails_fast(self, driver):
        """A request through a server that is down fails at once, as it would without the tunnel, instead
        of hanging until the application gives up."""
        driver.send(f"switch {DOWN_NODE}")
        request = self.probe({"http": f"http://{server_side.FOREIGN_NAME}/"})[0]
        driver.send("switch 0")
        self.checks.figure("request through a server that is down failed after, s", request["seconds"])
        self.checks.check(f"a request through a server that is down fails within {DEAD_LIMIT} s",
                          "error" in request and request["seconds"] < DEAD_LIMIT, request)

    def latency_outside(self, driver):
        figures = driver.send("ping")["latencies"]
        self.checks.check("before connecting the server that is down has no latency figure",
                          figures.get(str(DOWN_NODE)) is None, figures)

    def latency_inside(self, driver):
        figures = driver.send("ping")["latencies"]
        self.checks.figure("latencies while connected, ms", figures)
        self.checks.check("while connected the server that is down shows no figure (none from the tunnel)",
                          figures.get(str(DOWN_NODE)) is None, figures)
        shown = [value for value in figures.values() if value is not None]
        self.checks.check("while connected the figures are not 0 ms for every server",
                          not shown or any(value > 0 for value in shown), figures)

    def check_cleaned(self, what):
        cores = netns.wait_until(lambda: not self.machine.cores(self.core_executable), 10)
        self.checks.check(f"{what}: no core left running", cores, self.machine.cores(self.core_executable))
        rules = netns.wait_until(lambda: not self.machine.core_rules(), 5)
        self.checks.check(f"{what}: the core's routing rules are gone", rules, self.machine.core_rules())
        document = netns.wait_until(lambda: not os.path.exists(self.document), 5)
        self.checks.check(f"{what}: no document with credentials left", document, self.document)

    def stop_and_clean(self, driver):
        reply = driver.send("stop")
        self.checks.figure("stop ms", reply["ms"])
        self.checks.check("stop ends disconnected", reply.get("state") == "disconnected", reply)
        self.check_cleaned("after a stop")

    def kill_core(self):
        cores = self.machine.cores(self.core_executable)
        if len(cores) != 1:
            raise RuntimeError(f"expected one running core, found {cores}")
        if cores[0] > 0:
            os.kill(cores[0], signal.SIGKILL)

    def core_killed(self, driver):
        self.connect(driver, 0)
        self.kill_core()
        self.checks.check("a killed core is noticed", driver.wait_for_state("disconnected", 15), driver.events)
        self.check_cleaned("after the core was killed")

    def core_frozen(self, driver):
        """A core stopped with SIGSTOP keeps its TUN and routes and accepts connections to its controller,
        but answers nothing: the health checks find it silent twice and restart it on the same server in
        the same mode, and traffic passes again."""
        node = 1
        self.connect(driver, node, "global")
        driver.send(f"health on {HEALTH_PERIOD_MS}")
        stable = driver.wait_for(lambda: any(c["verdict"] == "stable" for c in driver.health), 20)
        self.checks.check("a health check finds the connected tunnel stable", stable, driver.health)
        before = driver.send("status")
        cores = self.machine.cores(self.core_executable)
        if len(cores) != 1:
            raise RuntimeError(f"expected one running core, found {cores}")
        # Frozen right after a check, so that no check is half done on a core that stops mid-way.
        seen = len(driver.health)
        driver.wait_for(lambda: len(driver.health) > seen, 10)
        frozen, checks_before, states_before = cores[0], len(driver.health), len(driver.events)
        frozen_at = time.monotonic()
        os.kill(frozen, signal.SIGSTOP)
        try:
            back = driver.wait_for(lambda: driver.events[states_before:].count("connected") >= 1, 60)
            restarted_after = time.monotonic() - frozen_at
            after_freeze = driver.health[checks_before:]
            before_restart = [c["verdict"] for c in after_freeze if c["events"] == states_before]
            self.checks.figure("frozen core restarted after, s", round(restarted_after, 2))
            self.checks.check("a frozen core is noticed within two checks and restarted",
                              back and before_restart == ["coreSilent", "coreSilent"],
                              f"checks before the restart {before_restart}, states {driver.events[states_before:]}")
            after = driver.send("status")
            self.checks.check("the restart keeps the server and the mode",
                              (after["server"], after["smart"]) == (before["server"], False), f"{before} -> {after}")
            running = self.machine.cores(self.core_executable)
            self.checks.check("the frozen core is gone and a new one runs",
                              frozen not in running and len(running) == 1, f"frozen {frozen}, running {running}")
            passes = self.probe({"http": f"http://{server_side.FOREIGN_NAME}/"})[0]
            self.checks.check("after the restart traffic passes through the same server",
                              passes.get("peer") in proxied_by(PROTOCOL_ORDER[node]), passes)
        finally:
            if frozen in self.machine.cores(self.core_executable):
                os.kill(frozen, signal.SIGCONT)
        driver.send("health off")
        driver.send("stop")
        self.check_cleaned("after the frozen core's restart")

    def client_killed(self, driver):
        self.connect(driver, 0)
        driver.kill()
        self.checks.check("the core outlives the killed client until the next start",
                          bool(self.machine.cores(self.core_executable)), "no core after the client was killed")
        driver, leftover = self.start_client()
        say(f"[{self.name}] next start: {leftover}")
        self.check_cleaned("after the client was killed, at the next start")
        driver.quit()


class FailoverCase(Case):
    """The automatic server switch, on the build without gvisor through the local backend: the selected
    server's inbound goes away and traffic moves to a working server, then back once it works again.
    Checks come every half second and the limits are short, so that the case takes seconds."""

    CHECK_MS, FAILED_CHECKS, SWITCH_INTERVAL_MS, QUIET_MS = 500, 3, 4000, 1000
    LIMIT = 20  # seconds for each switch to come

    def __init__(self, options, internet, index, materials):
        nodes = os.path.join(materials["work"], "failover-nodes.json")
        with open(nodes, "w") as file:
            json.dump(server_side.failover_nodes(materials["secrets"]), file)
        super().__init__(options, internet, index, BUILDS[1], "local", {**materials, "nodes": nodes})
        self.name = f"failover {self.name}"
        self.checks = Checks(self.name)
        self.internet = internet

    def start_server(self):
        return server_side.start_failover_server(self.internet, self.core, self.materials["secrets"],
                                                 self.materials["work"], self.log)

    def carrier(self):
        return self.probe({"http": f"http://{server_side.FOREIGN_NAME}/"})[0].get("peer")

    def switch(self, driver, began, what):
        told = driver.next_switch(self.LIMIT)
        self.checks.check(f"{what} within {self.LIMIT} s", told is not None, driver.events)
        if told is not None:
            self.checks.figure(f"{what}, s", round(time.monotonic() - began, 2))
        return told or {}

    def run(self):
        server = self.start_server()
        try:
            driver, _ = self.start_client()
            driver.send(f"failover {self.CHECK_MS} {self.FAILED_CHECKS} {self.SWITCH_INTERVAL_MS} {self.QUIET_MS}")
            self.connect(driver, 0)
            peer = self.carrier()
            self.checks.check("traffic goes through the chosen server", peer in server_side.FAILOVER_SOURCE, peer)

            server.kill()
            server.wait()
            told = self.switch(driver, time.monotonic(), "the switch away from the server that went down")
            self.checks.check("it moves to the server that works",
                              told.get("to") == "SS Node" and told.get("selected") == "SS Node", told)
            peer = self.carrier()
            self.checks.check("traffic moves with it", peer in proxied_by("shadowsocks"), peer)

            server = self.start_server()
            told = self.switch(driver, time.monotonic(), "the switch back once the server works again")
            self.checks.check("it returns to the chosen server",
                              told.get("to") == "Failover Node" and told.get("server") == "Failover Node", told)
            peer = self.carrier()
            self.checks.check("traffic returns with it", peer in server_side.FAILOVER_SOURCE, peer)
            driver.quit()
        except Exception as error:  # the case cannot go on; what it found so far stands
            self.checks.check("the case ran to its end", False, f"{type(error).__name__}: {error}")
        finally:
            if server.poll() is None:
                server.kill()
            self.log.close()
            if self.checks.failures:
                with open(self.log_path) as log:
                    say(f"---- log of [{self.name}] (last 80 lines)\n" + "".join(log.readlines()[-80:]))
        return self.checks


def preconditions(options):
    if os.geteuid() != 0:
        return "it needs root (network namespaces, the TUN device, routing rules)"
    if not os.path.exists("/dev/net/tun"):
        return "/dev/net/tun is missing: the tunnel core cannot make its TUN interface"
    if not shutil.which("ip"):
        return "the ip tool (iproute2) is missing"
    for _, name in BUILDS:
        path = os.path.join(options.core_dir, name)
        if not os.access(path, os.X_OK):
            return f"the real tunnel core {path} is missing (set TUNVEXA_E2E_CORE_DIR)"
    return None


def prepare(options, work):
    tls = server_side.make_test_ca(work)
    secrets = server_side.credentials()
    rule_sets = os.path.join(work, "rule-sets")
    os.makedirs(rule_sets)
    server_side.make_rule_sets(options.srs_compile, rule_sets)
    nodes = os.path.join(work, "nodes.json")
    with open(nodes, "w") as file:
        json.dump(server_side.client_nodes(secrets), file)
    return {"work": work, "tls": tls, "secrets": secrets, "rule_sets": rule_sets, "nodes": nodes}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--srs-compile", required=True)
    parser.add_argument("--core-dir", default=os.environ.get("TUNVEXA_E2E_CORE_DIR"))
    parser.add_argument("--parallel", type=int, default=2)
    parser.add_argument("--only", help="run one case, e.g. gvisor/local, or failover")
    options = parser.parse_args()
    # Absolute: the proxy server starts in the run's work folder.
    options.core_dir = os.path.abspath(os.environ.get("TUNVEXA_E2E_CORE_DIR") or options.core_dir)
    reason = preconditions(options)
    if reason:
        print(f"e2e: cannot run: {reason}", flush=True)
        return 1

    started = time.monotonic()
    processes = []
    work = netns.begin_run(processes)
    materials = prepare(options, work)
    internet = netns.Namespace("net")
    server_side.set_up_internet(internet)
    server_log = open(os.path.join(work, "servers.log"), "w")
    processes += server_side.start_servers(internet, os.path.join(options.core_dir, BUILDS[0][1]),
                                           materials["tls"], materials["secrets"], work, server_log)

    combinations = [(build, backend) for build in BUILDS for backend in BACKENDS]
    if options.only:
        combinations = [c for c in combinations if f"{c[0][0]}/{c[1]}" == options.only]
    cases = [Case(options, internet, index, build, backend, materials)
             for index, (build, backend) in enumerate(combinations)]
    if not options.only or options.only == "failover":
        cases.append(FailoverCase(options, internet, len(cases), materials))
    with ThreadPoolExecutor(max_workers=max(1, options.parallel)) as pool:
        results = list(pool.map(lambda case: case.run(), cases))

    failed = [f"[{checks.case}] {name}" for checks in results for name in checks.failures]
    say(f"e2e: {len(cases)} cases in {time.monotonic() - started:.1f} s")
    for checks in results:
        if "stop ms" in checks.figures:
            say(f"e2e: [{checks.case}] stop {checks.figures['stop ms']} ms, "
                f"connect {checks.figures.get('connect ms')} ms")
    if failed:
        say("e2e: failed:\n  " + "\n  ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
