"""zkctl serve and zkctl monitor --log against zksim, with python-can as the client.

python-can is Debian's python3-can, used as it is: its socketcand interface talks to zkctl
serve, its LogReader reads what zkctl monitor --log wrote. Everything runs on 127.0.76.x.

Run by CTest: serve_test.py --zkctl PATH --zksim PATH --lib PATH
"""
import argparse
import json
import logging
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import can

ARGS = None
SIM_IP = "127.0.76.1"
SERVE_IP = "127.0.76.2"
SERVE_PORT = 29536
STALL_SERVE_IP = "127.0.76.3"
OBD_REQUEST = 0x7DF
OBD_ANSWER = 0x7E8
BROADCAST = 0x316
ENGINE_SPEED = [0x02, 0x01, 0x0C, 0, 0, 0, 0, 0]


def wait_for_port(ip, port, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection((ip, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on {ip}:{port}")


class Fixture:
    """A zksim, a settings file naming it, and zkctl serve processes; all stopped at the end."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="zk_serve_test_")
        self.env = dict(os.environ)
        settings = os.path.join(self.dir.name, "zentrik.json")
        with open(settings, "w") as f:
            json.dump({"DeviceIp": SIM_IP, "Debug": 0}, f)
        self.env["ZENTRIK_PASSTHRU_CONFIG"] = settings
        self.sim = subprocess.Popen([ARGS.zksim, "--listen", SIM_IP], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.serves = []
        wait_for_port(SIM_IP, 53983)

    def serve(self, ip, *extra):
        err = open(os.path.join(self.dir.name, f"serve_{ip}.err"), "w+")
        p = subprocess.Popen([ARGS.zkctl, "serve", "--lib", ARGS.lib, "--listen",
                              f"{ip}:{SERVE_PORT}", *extra], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=err)
        p.err = err
        self.serves.append(p)
        wait_for_port(ip, SERVE_PORT)
        return p

    @staticmethod
    def stderr_of(p):
        p.err.flush()
        p.err.seek(0)
        return p.err.read()

    def close(self):
        for p in self.serves + [self.sim]:
            if p.poll() is None:
                p.kill()
            p.wait()
        for p in self.serves:
            p.err.close()
        self.dir.cleanup()


def open_bus(ip=SERVE_IP):
    return can.Bus(interface="socketcand", host=ip, port=SERVE_PORT, channel="can0")


def receive_until(bus, wanted, seconds=5):
    """Frames received until `wanted(frames)` holds; fails after `seconds`."""
    frames = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        m = bus.recv(timeout=0.2)
        if m is not None:
            frames.append(m)
            if wanted(frames):
                return frames
    raise AssertionError(f"not received in {seconds} s; got {len(frames)} frame(s)")


class RawClient:
    """A socketcand client by hand, for what python-can never sends."""

    def __init__(self, ip=SERVE_IP):
        self.s = socket.create_connection((ip, SERVE_PORT), timeout=5)
        self.buf = b""
        assert self.element() == "< hi >"

    def send(self, text):
        self.s.sendall(text.encode())

    def element(self):
        while b">" not in self.buf:
            chunk = self.s.recv(4096)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk
        end = self.buf.index(b">") + 1
        e, self.buf = self.buf[:end].decode(), self.buf[end:]
        return e.strip()

    def ask(self, text):
        self.send(text)
        return self.element()

    def closed_by_server(self):
        try:
            return self.s.recv(1) == b""
        except OSError:
            return True

    def close(self):
        self.s.close()


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()
        cls.server = cls.fx.serve(SERVE_IP)

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def test_engine_speed_request_and_broadcasts(self):
        with open_bus() as bus:
            bus.send(can.Message(arbitration_id=OBD_REQUEST, is_extended_id=False,
                                 data=ENGINE_SPEED))
            frames = receive_until(bus, lambda f: any(m.arbitration_id == OBD_ANSWER for m in f)
                                   and any(m.arbitration_id == BROADCAST for m in f))
        answer = next(m for m in frames if m.arbitration_id == OBD_ANSWER)
        # ISO-TP single frame: 4 bytes, mode 01 answered with 41, PID 0C, two bytes of rpm.
        self.assertEqual(list(answer.data[:3]), [0x04, 0x41, 0x0C])
        self.assertEqual(len(answer.data), 8)
        broadcast = next(m for m in frames if m.arbitration_id == BROADCAST)
        self.assertEqual(len(broadcast.data), 8)
        self.assertGreater(broadcast.timestamp, 0)

    def test_two_buses_see_the_same_broadcasts(self):
        with open_bus() as a, open_bus() as b:
            def three(frames):
                return sum(m.arbitration_id == BROADCAST for m in frames) >= 3
            fa = [m for m in receive_until(a, three) if m.arbitration_id == BROADCAST]
            fb = [m for m in receive_until(b, three) if m.arbitration_id == BROADCAST]
        key = lambda m: (m.timestamp, bytes(m.data))
        common = set(map(key, fa)) & set(map(key, fb))
        # Both opened before either read: the frames each saw overlap, time stamp for time stamp.
        self.assertGreaterEqual(len(common), 2, (fa, fb))

    def test_bad_input_is_answered_and_the_server_goes_on(self):
        with open_bus() as watcher:
            c = RawClient()
            self.assertEqual(c.ask("< send 123 0 >"), "< error open a bus first >")
            self.assertEqual(c.ask("< open can0 >"), "< ok >")
            cases = [
                ("< send 123 9 1 2 3 4 5 6 7 8 9 >", "< error length is not 0 to 8 >"),
                ("< send 123 8 1 2 3 4 5 6 7 8 9 >", "< error data bytes do not match the length >"),
                ("< send 7G1 1 00 >", "< error CAN ID is not 1 to 8 hexadecimal digits >"),
                ("< send 123 1 xyz >", "< error data byte is not 1 or 2 hexadecimal digits >"),
                ("< hello world >", "< error unknown command >"),
                ("< subscribe 0 0 123 >", "< error command not supported >"),
                ("< open can0 >", "< error a bus is open already >"),
                ("< " + "1" * 400 + " >", "< error command too long >"),
                ("garbage without brackets < echo >", "< echo >"),
            ]
            for command, answer in cases:
                with self.subTest(command=command[:40]):
                    self.assertEqual(c.ask(command), answer)
            # A client that disconnects in the middle of a command.
            d = RawClient()
            self.assertEqual(d.ask("< open can0 >"), "< ok >")
            d.send("< send 7DF 8 02 01")
            d.close()
            # Another bus name: the error, then the server closes that connection.
            e = RawClient()
            self.assertEqual(e.ask("< open can1 >"), "< error could not open bus >")
            self.assertTrue(e.closed_by_server())
            e.close()
            # The first client and the watcher go on.
            self.assertEqual(c.ask("< echo >"), "< echo >")
            c.close()
            receive_until(watcher, lambda f: sum(m.arbitration_id == BROADCAST for m in f) >= 2)
        self.assertIsNone(self.server.poll())

    def test_a_client_that_stops_reading_does_not_stop_another(self):
        server = self.fx.serve(STALL_SERVE_IP, "--queue", "64")
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        stalled.connect((STALL_SERVE_IP, SERVE_PORT))
        stalled.settimeout(5)
        stalled.sendall(b"< open can0 >< rawmode >")
        # "< hi >", then "< ok >" to the open and to rawmode; it never reads again after that.
        seen = b""
        while seen.count(b">") < 3:
            chunk = stalled.recv(64)
            self.assertTrue(chunk, f"closed after {seen!r}")
            seen += chunk
        self.assertTrue(seen.startswith(b"< hi >< ok >< ok >"), seen)
        request = can.Message(arbitration_id=OBD_REQUEST, is_extended_id=False, data=ENGINE_SPEED)
        step, steps = 40, 200
        with open_bus(STALL_SERVE_IP) as bus:
            for i in range(steps):
                for _ in range(step):
                    bus.send(request)
                # Every answer of the step arrives while the other client reads nothing.
                receive_until(bus, lambda f: sum(m.arbitration_id == OBD_ANSWER for m in f) >= step)
        stalled.close()
        end = time.monotonic() + 5
        while "dropped" not in Fixture.stderr_of(server) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertRegex(Fixture.stderr_of(server),
                         r"disconnected; \d+ frame\(s\) dropped because it read too slowly")
        self.assertIsNone(server.poll())

    def test_discovery_beacon(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.bind(("127.0.76.9", 42000))
        listener.settimeout(5)
        try:
            self.fx.serve("127.0.76.5", "--beacon", "127.0.76.9", "--bus", "vcan1")
            beacon = listener.recv(2048).decode()
        finally:
            listener.close()
        self.assertIn("<URL>can://127.0.76.5:29536</URL>", beacon)
        self.assertIn('<Bus name="vcan1"/>', beacon)
        self.assertTrue(beacon.startswith("<CANBeacon ") and beacon.endswith("</CANBeacon>"))

    def test_sigterm_disconnects_and_ends_cleanly(self):
        server = self.fx.serve("127.0.76.4")
        with open_bus("127.0.76.4") as bus:
            receive_until(bus, lambda f: len(f) >= 1)
            server.send_signal(signal.SIGTERM)
            self.assertEqual(server.wait(timeout=10), 0, Fixture.stderr_of(server))
        self.assertIn("stopped", Fixture.stderr_of(server))


PRINTED = re.compile(r"^\s*(\d+\.\d{6})\s+([0-9A-F]{8})\s+(\d+)\s+((?:[0-9A-F]{2} ?)*)")


class MonitorLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def monitor(self, *extra):
        return subprocess.run([ARGS.zkctl, "monitor", "--lib", ARGS.lib, "--count", "4", *extra],
                              env=self.fx.env, capture_output=True, text=True, timeout=30)

    def test_log_reader_reads_what_was_printed(self):
        path = os.path.join(self.fx.dir.name, "bus.log")
        r = self.monitor("--log", path)
        self.assertEqual(r.returncode, 0, r.stderr)
        printed = [PRINTED.match(line) for line in r.stdout.splitlines()]
        self.assertTrue(printed and all(printed), r.stdout)
        logged = list(can.LogReader(path))
        self.assertEqual(len(logged), 4)
        for p, m in zip(printed, logged):
            self.assertEqual(f"{m.timestamp:.6f}", p.group(1))
            self.assertEqual(m.arbitration_id, int(p.group(2), 16))
            self.assertEqual(bytes(m.data), bytes.fromhex(p.group(4)))
            self.assertEqual(m.channel, "can0")
            self.assertFalse(m.is_extended_id)

    def test_log_to_standard_output(self):
        r = self.monitor("--log", "-", "--bus", "vcan3")
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(self.fx.dir.name, "stdout.log")
        with open(path, "w") as f:
            f.write(r.stdout)
        logged = list(can.LogReader(path))
        self.assertEqual(len(logged), 4, r.stdout)
        self.assertTrue(all(m.channel == "vcan3" and m.arbitration_id == BROADCAST
                            for m in logged), r.stdout)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--zkctl", required=True)
    parser.add_argument("--zksim", required=True)
    parser.add_argument("--lib", required=True)
    ARGS, rest = parser.parse_known_args()
    # python-can warns whenever one receive ends inside an element, which bursts make common.
    logging.getLogger("can.interfaces.socketcand.socketcand").setLevel(logging.ERROR)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
