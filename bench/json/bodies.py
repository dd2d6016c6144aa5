#!/usr/bin/env python3
"""Writes the JSON benchmark's three bodies, the same bytes on every run:

    settings.json   1 KiB   a router's settings object
    rules.json     64 KiB   a list of port-forwarding rules, objects
    import.json     1 MiB   a large import: hosts with strings, escapes,
                            non-ASCII text, big and fractional numbers

    bodies.py DIR

Each is one compact object (as JSON.stringify writes it) that starts with
the same "wifi" member, whose ssid, channel and enabled every contender
reads, and ends with a "pad" string that makes it exactly its size. Prints
"NAME BYTES VALUES" per body (VALUES counts every value, containers
included), and writes the same lines to DIR/bodies.txt.
"""
import json
import os
import sys

WIFI = {"ssid": "home-net", "band": "5", "channel": 11, "enabled": True}


def settings_body():
    return {
        "wifi": WIFI,
        "lan": {"address": "192.168.1.1", "netmask": "255.255.255.0", "ipv6": "fd00::1/64",
                "dhcp": {"start": 100, "limit": 150, "lease": "12h", "enabled": True}},
        "wan": {"proto": "pppoe", "username": "user@isp.example", "mtu": 1492,
                "dns": ["9.9.9.9", "149.112.112.112"]},
        "guest": {"ssid": "guest-net", "band": "2.4", "channel": 6, "enabled": False,
                  "isolate": True, "rate_limit_kbit": 20000},
        "system": {"hostname": "router", "timezone": "Europe/Berlin",
                   "ntp": ["0.openwrt.pool.ntp.org", "1.openwrt.pool.ntp.org"],
                   "led": None, "log_size": 64},
        "firewall": {"syn_flood": True, "drop_invalid": True,
                     "zones": [{"name": "lan", "input": "ACCEPT", "forward": "ACCEPT"},
                               {"name": "wan", "input": "REJECT", "forward": "REJECT",
                                "masq": True}]},
    }


def rule(i):
    return {"name": "forward-%04d" % i, "proto": ("tcp", "udp", "tcp udp")[i % 3],
            "src_port": 1024 + (i * 7919) % 60000, "dest_ip": "192.168.%d.%d" % (i // 250 % 250, 2 + i % 250),
            "dest_port": 1 + (i * 104729) % 65535, "enabled": i % 5 != 0}


def host(i):
    return {"mac": "02:00:%02x:%02x:%02x:%02x" % (i >> 24 & 255, i >> 16 & 255, i >> 8 & 255, i & 255),
            "ip": "10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255),
            "name": "h\u00f4te-%d \u2014 \"salon\"\\%d" % (i, i % 10),
            "lease": 3600 * (1 + i % 24), "static": i % 7 == 0, "tags": ["iot", "guest"][: 1 + i % 2],
            "rx_bytes": 123456789012 + i * 977, "rssi": -40.5 - (i % 40), "note": None}


def grown(head, key, item, size):
    """head plus a list `key` of items, as many as fit in `size` bytes with
    room for the pad member."""
    items = []
    body = dict(head)
    body[key] = items
    length = len(encode(body)) + len(',"pad":""')
    while True:
        next_item = item(len(items))
        length += len(encode(next_item)) + (1 if items else 0)
        if length > size:
            return body
        items.append(next_item)


def encode(body):
    return json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def padded(body, size):
    body = dict(body)
    body["pad"] = ""
    short = size - len(encode(body))
    if short < 0:
        raise SystemExit("a body is over its size")
    body["pad"] = "x" * short
    return encode(body)


def count_values(value):
    if isinstance(value, dict):
        return 1 + sum(count_values(v) for v in value.values())
    if isinstance(value, list):
        return 1 + sum(count_values(v) for v in value)
    return 1


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: bodies.py DIR")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    bodies = [
        ("settings", padded(settings_body(), 1024)),
        ("rules", padded(grown({"wifi": WIFI}, "rules", rule, 65536), 65536)),
        ("import", padded(grown({"wifi": WIFI}, "hosts", host, 1 << 20), 1 << 20)),
    ]
    lines = []
    for name, text in bodies:
        with open(os.path.join(folder, name + ".json"), "wb") as out:
            out.write(text)
        lines.append("%s %d %d" % (name, len(text), count_values(json.loads(text))))
    with open(os.path.join(folder, "bodies.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
