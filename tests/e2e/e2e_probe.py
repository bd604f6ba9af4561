#!/usr/bin/env python3
"""What a user's programs do inside the client namespace, for the end-to-end run.

Argument 1 is a JSON list of probes; prints a JSON list of results, one per probe, in order:
  {"http": URL}                       -> {"peer": ..., "server": ...} or {"error": ...}
  {"udp": [ADDRESS, PORT]}            -> {"peer": ...} or {"error": ...}
  {"dns": [NAME, TYPE], "via": IP}    -> {"answers": [...]} (addresses, or TXT strings) or {"error": ...}
  {"download": URL}                   -> {"bytes": N, "ended": REASON}; read until the
                                         connection ends, so the run sees when a switch cut it; the
                                         line "receiving" comes first, once the first bytes are in
Every result also carries "seconds": how long the probe took, to its answer or to its failure.
Names are resolved by the system resolver, as a browser would.
"""
import json
import random
import socket
import struct
import sys
import time
import urllib.request

TIMEOUT = 5
TYPES = {"A": 1, "AAAA": 28, "TXT": 16}


def http(url):
    with urllib.request.urlopen(url, timeout=TIMEOUT) as reply:
        return json.loads(reply.read())


def udp(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as sock:
        sock.settimeout(TIMEOUT)
        sock.sendto(b"hello", (address, port))
        reply = sock.recv(2048).decode()
    return {"peer": reply.removeprefix("peer=")}


def skip_name(message, offset):
    while message[offset]:
        if message[offset] & 0xC0 == 0xC0:
            return offset + 2
        offset += 1 + message[offset]
    return offset + 1


def dns(name, kind, server):
    ident = random.randrange(65536)
    question = b"".join(bytes([len(part)]) + part.encode() for part in name.split(".")) + b"\0"
    query = struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", TYPES[kind], 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(TIMEOUT)
        sock.sendto(query, (server, 53))
        message = sock.recv(4096)
    count = struct.unpack("!H", message[6:8])[0]
    offset = skip_name(message, 12) + 4
    answers = []
    for _ in range(count):
        offset = skip_name(message, offset)
        kind_found, _, _, length = struct.unpack("!HHIH", message[offset:offset + 10])
        data = message[offset + 10:offset + 10 + length]
        offset += 10 + length
        if kind_found == 1:
            answers.append(socket.inet_ntop(socket.AF_INET, data))
        elif kind_found == 28:
            answers.append(socket.inet_ntop(socket.AF_INET6, data))
        elif kind_found == 16:
            answers.append(data[1:1 + data[0]].decode())
    return {"answers": answers, "rcode": message[3] & 0x0F}


def download(url):
    received, ended = 0, "finished"
    try:
        with urllib.request.urlopen(url, timeout=30) as reply:
            while chunk := reply.read1(65536):
                if not received:
                    print("receiving", flush=True)
                received += len(chunk)
    except Exception as error:  # the cut is what the run looks for, whatever form it takes
        ended = type(error).__name__
    return {"bytes": received, "ended": ended}


def timed(probe):
    started = time.monotonic()
    result = run(probe)
    result["seconds"] = round(time.monotonic() - started, 3)
    return result


def run(probe):
    try:
        if "http" in probe:
            return http(probe["http"])
        if "udp" in probe:
            return udp(*probe["udp"])
        if "dns" in probe:
            return dns(*probe["dns"], probe["via"])
        if "download" in probe:
            return download(probe["download"])
        return {"error": "unknown probe"}
    except Exception as error:
        return {"error": f"{type(error).__name__}: {error}"}


if __name__ == "__main__":
    print(json.dumps([timed(probe) for probe in json.loads(sys.argv[1])]), flush=True)
