#!/usr/bin/python3
"""Runs the Tunvexa client against stand-ins on this machine, so that a newcomer can sign in and connect.

It starts, all on 127.0.0.1 and under tools/demo/.run/ (made afresh at every start):
  * the test account server with the demo account of demo_account.json (two packages, two
    announcements, five servers) and the two endpoint-list files that point the client at it;
  * small TCP listeners standing in for the servers, so the latency test measures something (the
    Frankfurt server's port is closed and shows "Timeout");
  * the stand-in tunnel core, placed in the client's working directory where the engine looks for it,
    launched by the local privileged backend (no root rights are needed and no network changes);
  * a settings file (TUNVEXA_SETTINGS_FILE) pointing the client at all of it, and private
    preference, data and temporary directories, and a single-instance directory of its own
    (TUNVEXA_INSTANCE_DIR), so that the demo's client runs beside a copy the user may have running;
then the client itself. When the client ends (tray menu "Exit", or Ctrl-C here) everything stops.

With --exec COMMAND... the environment runs COMMAND instead of the client (benchmarks use this); the
command finds the demo account in TUNVEXA_DEMO_EMAIL and TUNVEXA_DEMO_PASSWORD.
With --helper SOCKET the tunnel core is launched by the privileged helper Halvorn listening on SOCKET
(see README, "Privileged helper"); the client is signed with the development team certificate first, and
the stand-in tunnel core is put into the helper's core slot (TUNVEXA_HELPER_CORE_PATH) unless another core
is installed there.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO_DIR = os.path.join(ROOT, "tools", "demo")
PYTHON = "/usr/bin/python3"  # the account server needs the Debian python with `cryptography`


def has_display() -> bool:
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
                or os.environ.get("QT_QPA_PLATFORM"))


def display_help() -> str:
    return ("No display was found (DISPLAY and WAYLAND_DISPLAY are not set), so the Tunvexa window has "
            "nowhere to appear.\n"
            "Run the demo from a desktop session, or inside a virtual X display:\n\n"
            "    xvfb-run -a ./scripts/run\n\n"
            "(xvfb-run comes with the xvfb package that scripts/setup installs; add "
            "-s '-screen 0 1280x1024x24' for a larger screen, and look at it with x11vnc or "
            "`import -window root shot.png`.)")


class NodeListeners:
    """TCP listeners standing in for the servers: what the latency test reaches. A connect alone (the
    test outside the tunnel) is closed; a request line (the tunnel core's delay test while connected) is
    answered with a status line after a delay of the port's own, as a distant server would."""

    def __init__(self):
        self._sockets = []
        self._closing = False

    def open_port(self) -> int:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", 0))
        s.listen(64)
        self._sockets.append(s)
        answer_delay = 0.03 + 0.04 * (len(self._sockets) % 4)
        threading.Thread(target=self._serve, args=(s, answer_delay), daemon=True).start()
        return s.getsockname()[1]

    @staticmethod
    def closed_port() -> int:
        # A port that was free a moment ago: connecting to it is refused.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def _serve(self, s, answer_delay):
        while not self._closing:
            try:
                conn, _ = s.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn, answer_delay), daemon=True).start()

    @staticmethod
    def _answer(conn, answer_delay):
        with conn:
            conn.settimeout(2)
            try:
                if conn.recv(1024):
                    time.sleep(answer_delay)
                    conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
            except OSError:
                pass

    def close(self):
        self._closing = True
        for s in self._sockets:
            s.close()


def build_scenario(account: dict, listeners: NodeListeners) -> dict:
    today = datetime.date.today()
    packages = []
    for p in account["packages"]:
        due = today + datetime.timedelta(days=p["due_in_days"])
        packages.append({"uuid": p["uuid"], "package": p["package"], "traffic": p["traffic"],
                         "usage": p["usage"], "nextDueDate": due.isoformat()})
    nodes = []
    for n in account["nodes"]:
        node = {k: v for k, v in n.items() if k != "closed"}
        node["server"] = "127.0.0.1"
        node["server_port"] = listeners.closed_port() if n.get("closed") else listeners.open_port()
        nodes.append(node)
    response = {"result": "success", "email": account["email"], "name": account["name"],
                "package": packages, "announcements": account["announcements"]}
    endpoint_list = {"document": {"v": 1, "urls": ["{origin}"]}}
    return {
        "accounts": [{"email": account["email"], "password": account["password"], "response": response}],
        "unknown_account_response": {"result": "error", "message": "Email or Password Invalid"},
        "illegal_data_response": {"result": "error", "message": "Illegal Data"},
        "node_document": {"nodes": nodes},
        "lists": {"/a/logo.png": endpoint_list, "/b/logo.png": endpoint_list},
    }


def app_support_dir(data_home: str) -> str:
    # QStandardPaths::AppDataLocation for organization "Tunvexa", application "Tunvexa".
    return os.path.join(data_home, "Tunvexa", "Tunvexa")


def find_standin(build_dir: str) -> str:
    path = os.path.join(build_dir, "tests", "fixtures", "standin_singbox", "sing-box")
    if not os.access(path, os.X_OK):
        sys.exit(f"demo: the stand-in tunnel core is missing at {path}; build the target standin_singbox")
    return path


def cache_setting(build_dir: str, name: str) -> str:
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"demo: {name} is not set in {build_dir}/CMakeCache.txt")


def place_standin_in_helper_slot(build_dir: str) -> str:
    """Puts the stand-in tunnel core into the helper's core slot (root's, mode 0755), which is the only
    program the helper runs. A core already there that is not the stand-in (a real sing-box) is kept."""
    core = cache_setting(build_dir, "TUNVEXA_HELPER_CORE_PATH")
    standin = find_standin(build_dir)
    if os.path.exists(core):
        with open(core, "rb") as there, open(standin, "rb") as ours:
            if there.read() != ours.read():
                print(f"demo: keeping the tunnel core already installed at {core}", file=sys.stderr)
                return core
    try:
        os.makedirs(os.path.dirname(core), mode=0o755, exist_ok=True)
        shutil.copyfile(standin, core + ".new")
        os.chmod(core + ".new", 0o755)
        os.rename(core + ".new", core)
    except PermissionError:
        sys.exit(f"demo: the helper runs only the core at {core}; run the demo as root once to put the "
                 "stand-in there, or install it yourself (see README, \"Privileged helper\")")
    return core


def stop_leftover_cores(run_dir: str):
    """Ends tunnel cores started from the demo's working directory, and only those."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "sing-box":
                    continue
            if os.path.realpath(f"/proc/{pid}/cwd").startswith(os.path.realpath(run_dir) + os.sep):
                os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError):
            continue


class Environment:
    def __init__(self, build_dir: str, run_dir: str, helper_socket: str = None):
        self.build_dir = build_dir
        self.run_dir = run_dir
        self.helper_socket = helper_socket
        self.listeners = NodeListeners()
        self.server = None
        self.account = None
        self.env = None
        self.origin = None

    def start(self):
        shutil.rmtree(self.run_dir, ignore_errors=True)
        for sub in ("config", "data", "tmp"):
            os.makedirs(os.path.join(self.run_dir, sub))
        with open(os.path.join(DEMO_DIR, "demo_account.json"), encoding="utf-8") as f:
            self.account = json.load(f)

        scenario_path = os.path.join(self.run_dir, "scenario.json")
        settings_path = os.path.join(self.run_dir, "settings.json")
        with open(scenario_path, "w", encoding="utf-8") as f:
            json.dump(build_scenario(self.account, self.listeners), f, ensure_ascii=False, indent=1)
        with open(settings_path, "w", encoding="utf-8") as f:
            json.dump({"privilegedBackend": "local"}, f)  # the envelope keys stay the development ones

        self.server = subprocess.Popen(
            [PYTHON, os.path.join(ROOT, "tests", "fixtures", "account_server.py"), "--scenario", scenario_path,
             "--settings", settings_path, "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        port_line = self.server.stdout.readline().strip()
        if not port_line.isdigit():
            raise SystemExit("demo: the test account server did not start")
        self.origin = f"http://127.0.0.1:{port_line}"
        threading.Thread(target=self.server.stdout.read, daemon=True).start()  # keep its output flowing

        backend = {"privilegedBackend": "helper", "helperSocketPath": self.helper_socket,
                   "helperCorePath": place_standin_in_helper_slot(self.build_dir)} \
            if self.helper_socket else {"privilegedBackend": "local"}
        with open(settings_path, "w", encoding="utf-8") as f:
            json.dump({"defaultApiOrigin": self.origin,
                       "endpointListUrls": [self.origin + "/a/logo.png", self.origin + "/b/logo.png"],
                       **backend}, f, indent=1)

        data_home = os.path.join(self.run_dir, "data")
        work_dir = app_support_dir(data_home)
        os.makedirs(work_dir, exist_ok=True)
        shutil.copy2(find_standin(self.build_dir), os.path.join(work_dir, "sing-box"))

        # A copy of the client of its own: it neither hands over to the user's nor takes the user's over.
        instance_dir = os.path.join(self.run_dir, "instance")
        os.makedirs(instance_dir, mode=0o700, exist_ok=True)
        self.env = dict(os.environ,
                        TUNVEXA_SETTINGS_FILE=settings_path,
                        TUNVEXA_INSTANCE_DIR=instance_dir,
                        XDG_CONFIG_HOME=os.path.join(self.run_dir, "config"),
                        XDG_DATA_HOME=data_home,
                        TMPDIR=os.path.join(self.run_dir, "tmp") + "/")

    def stop(self):
        stop_leftover_cores(self.run_dir)
        if self.server and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.server.kill()
        self.listeners.close()


def run(command, env) -> int:
    child = subprocess.Popen(command, env=env)
    while True:
        try:
            return child.wait()
        except KeyboardInterrupt:
            # Ctrl-C reached the client too; give it the time its exit sequence needs.
            try:
                child.send_signal(signal.SIGTERM)
            except ProcessLookupError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    parser.add_argument("--run-dir", default=os.path.join(DEMO_DIR, ".run"))
    parser.add_argument("--check-display", action="store_true", help="only check that a display exists")
    parser.add_argument("--exec", nargs=argparse.REMAINDER, dest="command",
                        help="run this command in the environment instead of the client")
    parser.add_argument("--helper", metavar="SOCKET",
                        help="launch the tunnel core through the running Halvorn listening on SOCKET")
    args = parser.parse_args()

    if not args.command and not has_display():
        print(display_help(), file=sys.stderr)
        return 2
    if args.check_display:
        return 0

    if args.helper:
        subprocess.run([os.path.join(ROOT, "tools", "signing", "dev-signing"), "client", args.build_dir], check=True)
    env = Environment(os.path.abspath(args.build_dir), os.path.abspath(args.run_dir), args.helper)
    try:
        env.start()
        if args.command:
            return run(args.command, dict(env.env, TUNVEXA_DEMO_EMAIL=env.account["email"],
                                          TUNVEXA_DEMO_PASSWORD=env.account["password"]))
        print("\nTunvexa demo: sign in with\n"
              f"    e-mail:   {env.account['email']}\n"
              f"    password: {env.account['password']}\n"
              f"The account server runs at {env.origin}; the servers and the tunnel core are stand-ins on\n"
              "this machine, so connecting changes nothing on your network. Quit from the tray menu (Exit)\n"
              "or with Ctrl-C here.\n", flush=True)
        return run([os.path.join(args.build_dir, "bin", "tunvexa")], env.env)
    finally:
        env.stop()


if __name__ == "__main__":
    sys.exit(main())
