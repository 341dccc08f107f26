#!/usr/bin/env python3
"""Native UDP echo peer for net_wine_test: returns every datagram to its sender.

usage: udp_echo.py ADDRESS PORT   (runs until terminated; prints one line once it is bound)
"""
import socket
import sys


def main() -> None:
    address, port = sys.argv[1], int(sys.argv[2])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    print(f"udp_echo: bound to {address}:{port}", flush=True)
    while True:
        data, sender = sock.recvfrom(65536)
        sock.sendto(data, sender)


if __name__ == "__main__":
    main()
