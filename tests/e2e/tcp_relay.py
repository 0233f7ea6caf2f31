#!/usr/bin/env python3
"""A relay between two vornmodems, as a machine on the network would be: it
takes connections at LISTEN_PORT, joins each to TARGET_PORT on the loopback
address, and appends what it carries to RECORD.up (caller to listener) and
RECORD.down. With --flip-after N it flips one bit of the byte at N of each
connection's upward bytes. Runs until it is killed."""
import argparse
import selectors
import socket


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("listen_port", type=int)
    parser.add_argument("target_port", type=int)
    parser.add_argument("record")
    parser.add_argument("--flip-after", type=int, default=-1)
    args = parser.parse_args()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.listen_port))
    server.listen()
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ, None)
    records = {"up": open(args.record + ".up", "ab"), "down": open(args.record + ".down", "ab")}
    while True:
        for key, _ in sel.select():
            if key.data is None:
                caller, _ = server.accept()
                listener = socket.create_connection(("127.0.0.1", args.target_port))
                up = {"to": listener, "dir": "up", "count": 0}
                down = {"to": caller, "dir": "down", "count": 0}
                sel.register(caller, selectors.EVENT_READ, up)
                sel.register(listener, selectors.EVENT_READ, down)
                continue
            way = key.data
            data = key.fileobj.recv(65536)
            if not data:
                for s in (key.fileobj, way["to"]):
                    try:
                        sel.unregister(s)
                    except (KeyError, ValueError):
                        pass
                    s.close()
                continue
            if way["dir"] == "up" and way["count"] <= args.flip_after < way["count"] + len(data):
                at = args.flip_after - way["count"]
                data = data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]
            way["count"] += len(data)
            records[way["dir"]].write(data)
            records[way["dir"]].flush()
            try:
                way["to"].sendall(data)
            except OSError:
                pass


if __name__ == "__main__":
    main()
