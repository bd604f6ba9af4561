"""The "internet" namespace of the end-to-end run: the real core as the proxy server with an inbound per
protocol the client writes, two resolvers (domestic and foreign), two web servers and UDP echoes, and
the test CA their TLS certificates come from. Documentation address ranges only."""
import json
import os
import subprocess
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))

PROXY = "203.0.113.1"
DEAD_PORT = 9  # nothing listens there: a server that is down
DOMESTIC_DNS, FOREIGN_DNS = "192.0.2.53", "203.0.113.53"
DOMESTIC_WEB, FOREIGN_WEB, FOREIGN_WEB6 = "192.0.2.80", "203.0.113.80", "2001:db8:3::80"
DOMESTIC_NAME, FOREIGN_NAME = "www.domestic.example", "www.foreign.example"
TLS_NAMES = ["cdn.e2e.example", "trojan.e2e.example", "www.e2e.example"]

# Each protocol's inbound leaves the server from an address of its own, so the web servers tell which
# server carried a request.
PROTOCOLS = [
    # protocol, inbound port, outbound source (IPv4, IPv6)
    ("shadowsocks", 8388, "203.0.113.11", "2001:db8:3::11"),
    ("vmessTcp", 10086, "203.0.113.12", "2001:db8:3::12"),
    ("vmessWs", 8443, "203.0.113.13", "2001:db8:3::13"),
    ("trojan", 4443, "203.0.113.14", "2001:db8:3::14"),
    ("vlessReality", 443, "203.0.113.15", "2001:db8:3::15"),
]
SOURCE_OF = {protocol: (v4, v6) for protocol, _, v4, v6 in PROTOCOLS}
# A shadowsocks server of its own, which the automatic switch's case takes down and brings back.
FAILOVER_PORT, FAILOVER_SOURCE = 18388, ("203.0.113.16", "2001:db8:3::16")


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True, cwd=cwd)


def make_test_ca(directory):
    """A CA made for this run and one certificate, signed by it, for every TLS name and the web address."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tunvexa e2e test CA",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=directory)
    names = ",".join([f"DNS:{name}" for name in TLS_NAMES] + [f"IP:{FOREIGN_WEB}", f"IP:{DOMESTIC_WEB}"])
    with open(os.path.join(directory, "server.ext"), "w") as file:
        file.write(f"subjectAltName={names}\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=cdn.e2e.example", "-keyout", "server.key",
            "-out", "server.csr", cwd=directory)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "server.ext", "-out", "server.pem", cwd=directory)
    return {name: os.path.join(directory, name) for name in ("ca.pem", "server.pem", "server.key")}


def make_rule_sets(srs_compile, directory):
    """What counts as domestic in this run: the domestic web and resolver range and its names."""
    lists = {
        "geoip-cn": "ip_cidr 192.0.2.0/24\n",
        "geosite-cn": "domain_suffix domestic.example\n",
    }
    for tag, text in lists.items():
        source = os.path.join(directory, tag + ".txt")
        with open(source, "w") as file:
            file.write(text)
        subprocess.run([srs_compile, source, os.path.join(directory, tag + ".srs")], check=True, capture_output=True)
    return directory


def credentials():
    return {"uuid": str(uuid.uuid4()), "ss": "e2e-shadowsocks-pass", "trojan": "e2e-trojan-pass"}


def proxy_config(inbounds):
    """The proxy server's document: each (tag, port, inbound, source addresses) leaves from its sources."""
    config = {"log": {"level": "warn"}, "dns": {"servers": [{"address": f"udp://{FOREIGN_DNS}"}]},
              "inbounds": [], "outbounds": [], "route": {"rules": []}}
    for tag, port, inbound, (source4, source6) in inbounds:
        config["inbounds"].append({**inbound, "tag": tag, "listen": PROXY, "listen_port": port})
        config["outbounds"].append({"type": "direct", "tag": "out-" + tag, "inet4_bind_address": source4,
                                    "inet6_bind_address": source6})
        config["route"]["rules"].append({"inbound": [tag], "outbound": "out-" + tag})
    return config


def proxy_server_config(secrets, tls):
    certificate = {"certificate_path": tls["server.pem"], "key_path": tls["server.key"]}
    user = secrets["uuid"]
    inbounds = {
        "shadowsocks": {"type": "shadowsocks", "method": "aes-256-gcm", "password": secrets["ss"]},
        "vmessTcp": {"type": "vmess", "users": [{"uuid": user, "alterId": 0}]},
        "vmessWs": {"type": "vmess", "users": [{"uuid": user, "alterId": 0}],
                    "transport": {"type": "ws", "path": "/ray"},
                    "tls": {"enabled": True, "server_name": "cdn.e2e.example", **certificate}},
        "trojan": {"type": "trojan", "users": [{"password": secrets["trojan"]}],
                   "tls": {"enabled": True, "server_name": "trojan.e2e.example", **certificate}},
        # The real builds lack the REALITY server (with_reality_server), so vless is served over TLS with
        # the test CA, which the client writes for a vless node without a public key.
        "vlessReality": {"type": "vless", "users": [{"uuid": user, "flow": "xtls-rprx-vision"}],
                         "tls": {"enabled": True, "server_name": "www.e2e.example", **certificate}},
    }
    return proxy_config([(protocol, port, inbounds[protocol], (source4, source6))
                         for protocol, port, source4, source6 in PROTOCOLS])


def failover_nodes(secrets):
    """The servers of the automatic switch's case: its own server first, the one that is down, and the
    shared shadowsocks server."""
    nodes = client_nodes(secrets)
    own = {"name": "Failover Node", "protocol": "shadowsocks", "host": PROXY, "port": FAILOVER_PORT,
           "method": "aes-256-gcm", "password": secrets["ss"]}
    return [own, nodes[-1], nodes[0]]


def start_failover_server(namespace, core, secrets, directory, log):
    """The automatic switch's own shadowsocks server; killing the process takes its inbound away."""
    path = os.path.join(directory, "failover-server.json")
    inbound = {"type": "shadowsocks", "method": "aes-256-gcm", "password": secrets["ss"]}
    with open(path, "w") as file:
        json.dump(proxy_config([("failover", FAILOVER_PORT, inbound, FAILOVER_SOURCE)]), file)
    return subprocess.Popen(namespace.command(core, "run", "-c", path), stdout=log, stderr=log, cwd=directory)


def client_nodes(secrets):
    """The servers as the account would hand them to the client: one per protocol, and one that is down."""
    ports = {protocol: port for protocol, port, _, _ in PROTOCOLS}
    return [
        {"name": "SS Node", "protocol": "shadowsocks", "host": PROXY, "port": ports["shadowsocks"],
         "method": "aes-256-gcm", "password": secrets["ss"]},
        {"name": "VMess TCP Node", "protocol": "vmessTcp", "host": PROXY, "port": ports["vmessTcp"],
         "uuid": secrets["uuid"]},
        {"name": "VMess WS Node", "protocol": "vmessWs", "host": PROXY, "port": ports["vmessWs"],
         "uuid": secrets["uuid"], "sni": "cdn.e2e.example", "wsPath": "/ray",
         "wsHeaders": {"Host": "cdn.e2e.example"}},
        {"name": "Trojan Node", "protocol": "trojan", "host": PROXY, "port": ports["trojan"],
         "password": secrets["trojan"], "sni": "trojan.e2e.example"},
        {"name": "VLESS Node", "protocol": "vlessReality", "host": PROXY, "port": ports["vlessReality"],
         "uuid": secrets["uuid"], "flow": "xtls-rprx-vision", "sni": "www.e2e.example"},
        {"name": "Down Node", "protocol": "shadowsocks", "host": PROXY, "port": DEAD_PORT,
         "method": "aes-256-gcm", "password": secrets["ss"]},
    ]


def servers_config(tls, directory):
    zone_domestic = {DOMESTIC_NAME: {"A": [DOMESTIC_WEB]}, FOREIGN_NAME: {"A": ["192.0.2.99"]}}
    zone_foreign = {DOMESTIC_NAME: {"A": [DOMESTIC_WEB]}, FOREIGN_NAME: {"A": [FOREIGN_WEB], "AAAA": [FOREIGN_WEB6]}}
    return {
        "dns": [{"address": DOMESTIC_DNS, "tag": "domestic", "zone": zone_domestic,
                 "log": os.path.join(directory, "dns-domestic.log")},
                {"address": FOREIGN_DNS, "tag": "foreign", "zone": zone_foreign,
                 "log": os.path.join(directory, "dns-foreign.log")}],
        "web": [{"address": DOMESTIC_WEB, "tag": "domestic"}, {"address": FOREIGN_WEB, "tag": "foreign"},
                {"address": FOREIGN_WEB6, "tag": "foreign"}],
        "udp": [{"address": DOMESTIC_WEB, "port": 7}, {"address": FOREIGN_WEB, "port": 7}],
        "tls": {"cert": tls["server.pem"], "key": tls["server.key"]},
    }


def set_up_internet(namespace):
    """The bridge the clients join, and every address of the servers on the namespace's loopback
    (a dummy link would need a kernel module that is not always there)."""
    namespace.run("ip", "link", "add", "br0", "type", "bridge")
    namespace.run("ip", "addr", "add", "198.51.100.1/24", "dev", "br0")
    namespace.run("ip", "addr", "add", "2001:db8:1::1/64", "dev", "br0", "nodad")
    namespace.run("ip", "link", "set", "br0", "up")
    addresses = [PROXY, DOMESTIC_DNS, FOREIGN_DNS, DOMESTIC_WEB, FOREIGN_WEB, FAILOVER_SOURCE[0]] + [
        v4 for _, _, v4, _ in PROTOCOLS]
    for address in addresses:
        namespace.run("ip", "addr", "add", address + "/32", "dev", "lo")
    for address in [FOREIGN_WEB6, FAILOVER_SOURCE[1]] + [v6 for _, _, _, v6 in PROTOCOLS]:
        namespace.run("ip", "addr", "add", address + "/128", "dev", "lo", "nodad")


def start_servers(namespace, core, tls, secrets, directory, log):
    """Starts the resolvers, web servers and echoes, then the proxy server; answers both processes."""
    config_path = os.path.join(directory, "servers.json")
    with open(config_path, "w") as file:
        json.dump(servers_config(tls, directory), file)
    servers = subprocess.Popen(namespace.command(sys.executable, os.path.join(HERE, "e2e_servers.py"), config_path),
                               stdout=subprocess.PIPE, stderr=log, text=True)
    if servers.stdout.readline().strip() != "ready":
        raise RuntimeError("the test servers did not start")
    proxy_path = os.path.join(directory, "proxy-server.json")
    with open(proxy_path, "w") as file:
        json.dump(proxy_server_config(secrets, tls), file)
    proxy = subprocess.Popen(namespace.command(core, "run", "-c", proxy_path), stdout=log, stderr=log,
                             cwd=directory)
    return servers, proxy
