#!/usr/bin/env python3
"""The servers of the end-to-end run's "internet" namespace, one process, a thread per socket.

Reads a JSON description (argument 1):
  {"dns":  [{"address": "192.0.2.53", "tag": "domestic", "zone": {"NAME": {"A": [...], "AAAA": [...]}},
             "log": "FILE"}],
   "web":  [{"address": "192.0.2.80", "tag": "domestic"}],
   "tls":  {"cert": "FILE", "key": "FILE"},
   "udp":  [{"address": "203.0.113.80", "port": 7}]}

DNS answers A and AAAA from its zone and every TXT query with "resolver=TAG", and logs each question
as "NAME TYPE SOURCE" so the run can tell which resolver was asked what. Web servers listen on port 80,
and on 443 with the test CA's certificate: "/" answers {"peer": ADDRESS, "server": TAG}; "/slow"
streams a line every 50 ms for 8 s; "/bulk" sends 64 MiB as fast as it can; HEAD answers 204 for the core's
delay test. UDP echo answers
"peer=ADDRESS". Prints "ready" once every socket is bound.
"""
import json
import socket
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TYPE_A, TYPE_AAAA, TYPE_TXT = 1, 28, 16
TYPE_NAMES = {TYPE_A: "A", TYPE_AAAA: "AAAA", TYPE_TXT: "TXT"}
BULK_CHUNK, BULK_CHUNKS = 65536, 1024


def read_question(message):
    labels, offset = [], 12
    while message[offset]:
        length = message[offset]
        labels.append(message[offset + 1:offset + 1 + length].decode("ascii").lower())
        offset += 1 + length
    qtype, _ = struct.unpack("!HH", message[offset + 1:offset + 5])
    return ".".join(labels), qtype, offset + 5


def dns_answer(query, zone, tag):
    name, qtype, end = read_question(query)
    records = []
    if qtype == TYPE_TXT:
        text = ("resolver=" + tag).encode()
        records.append((TYPE_TXT, bytes([len(text)]) + text))
    for address in zone.get(name, {}).get(TYPE_NAMES.get(qtype, ""), []):
        family = socket.AF_INET if qtype == TYPE_A else socket.AF_INET6
        records.append((qtype, socket.inet_pton(family, address)))
    known = qtype == TYPE_TXT or name in zone
    flags = 0x8180 if known else 0x8183  # a response, recursion available; NXDOMAIN for unknown names
    header = query[:2] + struct.pack("!HHHHH", flags, 1, len(records), 0, 0)
    body = b"".join(b"\xc0\x0c" + struct.pack("!HHIH", kind, 1, 60, len(data)) + data for kind, data in records)
    return header + query[12:end] + body, name, qtype


def serve_dns(server, ready):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((server["address"], 53))
    ready.release()
    while True:
        query, peer = sock.recvfrom(4096)
        try:
            answer, name, qtype = dns_answer(query, server["zone"], server["tag"])
        except (IndexError, struct.error, UnicodeDecodeError):
            continue
        with open(server["log"], "a") as log:
            log.write(f"{name} {TYPE_NAMES.get(qtype, qtype)} {peer[0]}\n")
        sock.sendto(answer, peer)


def web_handler(tag):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            if self.path == "/slow":
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.end_headers()
                self.close_connection = True
                try:
                    for _ in range(160):
                        self.wfile.write(b"x" * 1024 + b"\n")
                        self.wfile.flush()
                        time.sleep(0.05)
                except OSError:
                    pass
                return
            if self.path == "/bulk":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(BULK_CHUNK * BULK_CHUNKS))
                self.end_headers()
                chunk = bytes(BULK_CHUNK)
                try:
                    for _ in range(BULK_CHUNKS):
                        self.wfile.write(chunk)
                except OSError:
                    pass
                return
            body = json.dumps({"peer": self.client_address[0], "server": tag}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def web_server(address, port, tag, tls):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    server_class = type("Server", (ThreadingHTTPServer,), {"address_family": family, "daemon_threads": True})
    server = server_class((address, port), web_handler(tag))
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls["cert"], tls["key"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def serve_udp_echo(server, ready):
    family = socket.AF_INET6 if ":" in server["address"] else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((server["address"], server["port"]))
    ready.release()
    while True:
        _, peer = sock.recvfrom(2048)
        sock.sendto(("peer=" + peer[0]).encode(), peer)


def main():
    with open(sys.argv[1]) as file:
        config = json.load(file)
    ready = threading.Semaphore(0)
    started = 0
    for server in config.get("dns", []):
        threading.Thread(target=serve_dns, args=(server, ready), daemon=True).start()
        started += 1
    for server in config.get("udp", []):
        threading.Thread(target=serve_udp_echo, args=(server, ready), daemon=True).start()
        started += 1
    for entry in config.get("web", []):
        for port, tls in ((80, None), (443, config.get("tls"))):
            server = web_server(entry["address"], port, entry["tag"], tls)
            threading.Thread(target=server.serve_forever, daemon=True).start()
    for _ in range(started):
        ready.acquire()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
