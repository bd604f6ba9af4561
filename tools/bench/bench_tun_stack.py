#!/usr/bin/env python3
"""What applications see through each TUN stack of the real tunnel core, with the selected server working
and with it dead. Prints a table; needs root and /dev/net/tun, like the end-to-end run whose namespaces,
servers and client driver it uses.

For each build of sing-box 1.10.7 and each stack that build can run (with gvisor: gvisor, mixed, system;
without: system) a client machine of its own connects once through the client's own services, which
writes the client's real document; the bench keeps that document, stops the client and runs the core
itself on the document with the stack set, in the same namespace. Then, with the user's programs:

- working server: an HTTP request by name (curl), a UDP echo, a DNS TXT query answered through the
  proxy, and a 64 MiB download (one stack at a time, so the downloads do not share the machine);
- dead server, chosen through the controller as the client switches servers: its port closed (the
  server's host answers with a reset), its host unreachable (the router answers "host unreachable"),
  its host black-holed (no answer at all); curl asks a web server behind it, and the table shows how
  and when curl fails.

Usage: bench_tun_stack.py [--build-dir build] [--core-dir ../shared/tunnel-core] [--rounds 5]
                          [--max-time 20] [--parallel 4]
The stacks run side by side unless --parallel says fewer; the working figures are steadier one at a time.
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/e2e"))

import netns  # noqa: E402
import run_e2e  # noqa: E402
import server_side  # noqa: E402

WITH_GVISOR, WITHOUT_GVISOR = "sing-box-1.10.7", "sing-box-1.10.7-no-gvisor"
CONFIGURATIONS = [(WITH_GVISOR, "gvisor"), (WITH_GVISOR, "mixed"), (WITH_GVISOR, "system"),
                  (WITHOUT_GVISOR, "system")]
# Not an address of the internet namespace, which does not forward: its kernel answers "host unreachable".
UNREACHABLE = "203.0.113.2"
# Dropped on arrival in the internet namespace, without an answer.
BLACK_HOLE = "203.0.113.3"
DEAD_SERVERS = [("port closed", run_e2e.DOWN_NODE), ("host unreachable", run_e2e.DOWN_NODE + 1),
                ("black-holed", run_e2e.DOWN_NODE + 2)]
FOREIGN_PAGE = f"http://{server_side.FOREIGN_NAME}/"
BULK = f"http://{server_side.FOREIGN_WEB}/bulk"
CURL_FAILURES = {7: "refused", 28: "no answer", 52: "closed, empty", 56: "reset"}
download_lock = threading.Lock()


def bench_nodes(secrets):
    """The end-to-end run's servers, and two more that are down in other ways than a closed port."""
    nodes = server_side.client_nodes(secrets)
    template = nodes[0]
    nodes.append({**template, "name": "Unreachable Node", "host": UNREACHABLE})
    nodes.append({**template, "name": "Black-holed Node", "host": BLACK_HOLE})
    return nodes


def drop_black_hole(internet):
    internet.run("nft", "add table inet bench")
    internet.run("nft", "add chain inet bench prerouting { type filter hook prerouting priority -300 ; }")
    internet.run("nft", f"add rule inet bench prerouting ip daddr {BLACK_HOLE} drop")


def curl(namespace, url, max_time):
    """(curl's exit code, seconds to its end, bytes per second)."""
    completed = subprocess.run(
        namespace.command("curl", "-sS", "-o", "/dev/null", "-w", "%{time_total} %{speed_download}",
                          "--max-time", str(max_time), url), capture_output=True, text=True)
    seconds, speed = (float(value) for value in completed.stdout.split())
    return completed.returncode, seconds, speed


class Bench:
    """One stack of one build on a client machine of its own."""

    def __init__(self, options, internet, index, configuration, materials):
        core_file, self.stack = configuration
        self.options, self.materials = options, materials
        self.core = os.path.join(options.core_dir, core_file)
        self.name = f"{self.stack} ({'with' if core_file == WITH_GVISOR else 'without'} gvisor)"
        # The end-to-end case makes the machine and connects it through the client's services.
        self.case = run_e2e.Case(options, internet, index, (self.stack, core_file), "local", materials)
        self.namespace = self.case.machine.namespace
        self.results = {}

    def client_document(self):
        """The document the client wrote to connect through the first server, kept before it stops."""
        driver, _ = self.case.start_client()
        try:
            self.case.connect(driver, 0)
            with open(self.case.document) as file:
                document = json.load(file)
            driver.send("stop")
        finally:
            driver.quit()
        return document

    def run(self):
        try:
            document = self.client_document()
            for inbound in document["inbounds"]:
                if inbound["type"] == "tun":
                    inbound["stack"] = self.stack
            controller = document["experimental"]["clash_api"]
            self.controller = (controller["external_controller"], controller.get("secret", ""))
            support = os.path.dirname(self.case.document)
            path = os.path.join(support, "bench-document.json")
            with open(path, "w") as file:
                json.dump(document, file)
            core = subprocess.Popen(self.namespace.command(self.core, "run", "-c", path), cwd=support,
                                    stdout=self.case.log, stderr=self.case.log)
            try:
                if not netns.wait_until(lambda: self.ask("GET", "/version")[0] == 200, 20):
                    raise RuntimeError("the core's controller did not answer")
                self.working()
                self.dead()
            finally:
                core.send_signal(signal.SIGTERM)
                core.wait(timeout=15)
        except Exception as error:  # the other stacks' figures still stand
            self.results["error"] = f"{type(error).__name__}: {error}"
        finally:
            self.case.log.close()
        return self

    def ask(self, method, path, body=None):
        """The controller, from inside the namespace: (status, body)."""
        address, secret = self.controller
        command = ["curl", "-s", "-X", method, "-H", f"Authorization: Bearer {secret}", "--max-time", "5",
                   "-w", "\n%{http_code}", f"http://{address}{path}"]
        if body is not None:
            command += ["-H", "Content-Type: application/json", "-d", json.dumps(body)]
        output = subprocess.run(self.namespace.command(*command), capture_output=True, text=True).stdout
        text, _, status = output.rpartition("\n")
        return int(status or 0), text

    def choose(self, node):
        status, text = self.ask("PUT", "/proxies/proxy", {"name": f"node-{node}"})
        if status != 204:
            raise RuntimeError(f"choosing node-{node}: {status} {text}")
        self.ask("DELETE", "/connections")

    def median_ms(self, probe):
        results = self.case.machine.probe(*[probe] * self.options.rounds)
        failed = [result["error"] for result in results if "error" in result]
        if failed:
            return f"failed: {failed[0]}"
        return f"{statistics.median(result['seconds'] for result in results) * 1000:.1f}"

    def working(self):
        self.choose(0)
        requests = [curl(self.namespace, FOREIGN_PAGE, 10) for _ in range(self.options.rounds)]
        failed = [code for code, _, _ in requests if code != 0]
        self.results["HTTP request by name, ms"] = (
            f"failed: curl {failed[0]}" if failed
            else f"{statistics.median(seconds for _, seconds, _ in requests) * 1000:.1f}")
        self.results["UDP echo, ms"] = self.median_ms({"udp": [server_side.FOREIGN_WEB, 7]})
        self.results["DNS TXT through the proxy, ms"] = self.median_ms(
            {"dns": [server_side.FOREIGN_NAME, "TXT"], "via": run_e2e.USER_RESOLVER})
        with download_lock:
            downloads = [curl(self.namespace, BULK, 60) for _ in range(self.options.rounds)]
        failed = [code for code, _, _ in downloads if code != 0]
        self.results["64 MiB download, MB/s"] = (
            f"failed: curl {failed[0]}" if failed
            else f"{statistics.median(speed for _, _, speed in downloads) / 1e6:.0f}")

    def dead(self):
        for kind, node in DEAD_SERVERS:
            self.choose(node)
            code, seconds, _ = curl(self.namespace, FOREIGN_PAGE, self.options.max_time)
            how = "answered" if code == 0 else CURL_FAILURES.get(code, f"curl exit {code}")
            self.results[f"dead server, {kind}: curl"] = f"{how} after {seconds:.2f} s"


def print_table(benches):
    rows = []
    for bench in benches:
        for row in bench.results:
            if row not in rows:
                rows.append(row)
    header = ["", *[bench.name for bench in benches]]
    lines = [[row, *[bench.results.get(row, "") for bench in benches]] for row in rows]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for line in lines:
        print("| " + " | ".join(line) + " |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--core-dir", default=os.environ.get("TUNVEXA_E2E_CORE_DIR")
                        or os.path.join(SOURCE, "../shared/tunnel-core"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--max-time", type=int, default=20, help="curl's limit for a dead server, s")
    parser.add_argument("--parallel", type=int, default=len(CONFIGURATIONS))
    options = parser.parse_args()
    options.core_dir = os.path.abspath(options.core_dir)
    options.driver = os.path.join(options.build_dir, "tests/e2e/tunvexa_e2e_client")
    options.srs_compile = os.path.join(options.build_dir, "bin/srs-compile")
    reason = run_e2e.preconditions(options) or next(
        (f"{path} is missing (build the project first)" for path in (options.driver, options.srs_compile)
         if not os.access(path, os.X_OK)), None)
    if reason:
        print(f"bench_tun_stack: cannot run: {reason}", flush=True)
        return 1

    processes = []
    work = netns.begin_run(processes)
    materials = run_e2e.prepare(options, work)
    with open(materials["nodes"], "w") as file:
        json.dump(bench_nodes(materials["secrets"]), file)
    internet = netns.Namespace("net")
    server_side.set_up_internet(internet)
    drop_black_hole(internet)
    with open(os.path.join(work, "servers.log"), "w") as server_log:
        processes += server_side.start_servers(internet, os.path.join(options.core_dir, WITH_GVISOR),
                                               materials["tls"], materials["secrets"], work, server_log)
        benches = [Bench(options, internet, index, configuration, materials)
                   for index, configuration in enumerate(CONFIGURATIONS)]
        started = time.monotonic()
        with ThreadPoolExecutor(max_workers=max(1, options.parallel)) as pool:
            finished = list(pool.map(Bench.run, benches))
    print(f"sing-box 1.10.7, client document through the first server (shadowsocks); median of "
          f"{options.rounds}; curl limit {options.max_time} s for a dead server; {time.monotonic() - started:.0f} s")
    print_table(finished)
    return 1 if any("error" in bench.results for bench in finished) else 0


if __name__ == "__main__":
    sys.exit(main())
