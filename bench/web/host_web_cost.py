#!/usr/bin/python3
"""What a page on the live view costs velunor-host's receive path: the tool without --web and with --web and
a client reading the live stream, alternated in one run (A B B A ...), each fed the same simulated vehicle
on 127.0.0.1. Per trial: the valid frames the module took of those sent, and the CPU time per datagram of
the module's receive thread (the one waiting in recvmmsg or recvfrom once the vehicle has stopped) and of
the whole tool, from the kernel's per-thread run times. Linux only; prints a table and the load average.

  bench/web/host_web_cost.py [--bin build/linux/bin] [--rate 20000] [--count 200000] [--rounds 4]
                             [--cpus 2-5]
"""
import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# x86_64 and i386 numbers of the calls the receive thread waits in.
RECEIVE_CALLS = {"299", "45", "337", "371"}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lines(path):
    with open(path, "rb") as stream:
        data = stream.read()
    return [json.loads(line) for line in data[:data.rfind(b"\n") + 1].decode("utf-8").splitlines() if line]


class StreamClient:
    """A page's share of the view: the live stream, read as fast as it comes."""

    def __init__(self, url):
        host, port = url.split("//")[1].strip("/").rsplit(":", 1)
        self.socket = socket.create_connection((host, int(port)))
        self.socket.sendall(("GET /events HTTP/1.1\r\nHost: %s:%s\r\n\r\n" % (host, port)).encode())
        self.bytes = 0
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        try:
            while True:
                data = self.socket.recv(65536)
                if not data:
                    return
                self.bytes += len(data)
        except OSError:
            return

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.thread.join(timeout=5)


def thread_times(pid):
    """{thread id: (run time in ns, the call it waits in)}"""
    times = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as stream:
                ns = int(stream.read().split()[0])
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as stream:
                call = stream.read().split()[0]
        except (OSError, IndexError, ValueError):
            continue
        times[tid] = (ns, call)
    return times


def trial(args, web, workdir):
    port = free_udp_port()
    out_path = os.path.join(workdir, "host.jsonl")
    env = dict(os.environ, VELUNOR_REGISTRY=os.path.join(workdir, "settings.reg"))
    pin = ["taskset", "-c", args.cpus] if args.cpus else []
    command = pin + [os.path.join(args.bin, "velunor-host"), "--port", str(port), "--jsonl", "--parameters",
                     "none", "--duration", "600"] + (["--web", "127.0.0.1:0"] if web else [])
    host = subprocess.Popen(command, stdout=open(out_path, "wb"), stderr=subprocess.DEVNULL, env=env)
    client = None
    try:
        deadline = time.time() + 30
        while not any(line.get("event") == "ready" for line in lines(out_path)) or (
                web and not any(line.get("event") == "web" for line in lines(out_path))):
            if host.poll() is not None or time.time() > deadline:
                raise RuntimeError("velunor-host did not get ready")
            time.sleep(0.05)
        if web:
            client = StreamClient([line["url"] for line in lines(out_path) if line.get("event") == "web"][0])
        before = thread_times(host.pid)
        subprocess.run([os.path.join(args.bin, "velunor-vehicle"), "--host", "127.0.0.1", "--port", str(port),
                        "--rate", str(args.rate), "--count", str(args.count), "--seed", "1", "--quiet"],
                       stdout=subprocess.DEVNULL, env=env, check=True)
        time.sleep(0.5)  # the last datagrams through, the receive thread back in its wait
        after = thread_times(host.pid)
    finally:
        host.send_signal(signal.SIGINT)
        host.wait(timeout=60)
        if client is not None:
            client.close()
    exits = [line for line in lines(out_path) if line.get("event") == "exit"]
    spent = {tid: ns - before.get(tid, (0, ""))[0] for tid, (ns, _) in after.items()}
    receive = [spent[tid] for tid, (_, call) in after.items() if call in RECEIVE_CALLS]
    return {
        "kept": exits[-1]["parameters"] if exits else 0,
        "kernel_drops": exits[-1].get("kernel_drops") if exits else None,
        "receive_ns": receive[0] / args.count if len(receive) == 1 else float("nan"),
        "tool_ns": sum(spent.values()) / args.count,
        "stream_bytes": client.bytes if client else 0,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/linux/bin")
    parser.add_argument("--rate", type=int, default=20000)
    parser.add_argument("--count", type=int, default=200000)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--cpus", default="", help="taskset's list for the tool, e.g. 2-5")
    args = parser.parse_args()
    results = {False: [], True: []}
    print("%d datagrams at %d/s per trial, %d rounds; load average before: %s" %
          (args.count, args.rate, args.rounds, open("/proc/loadavg").read().split()[:3]))
    print("%-5s %-22s %10s %12s %14s %12s %10s" % ("round", "case", "kept", "kernel drops", "receive ns/dgram",
                                                  "tool ns/dgram", "stream kB"))
    for round_number in range(args.rounds):
        # A B, then B A: a drift in the machine's load touches both cases alike.
        for web in ((False, True) if round_number % 2 == 0 else (True, False)):
            with tempfile.TemporaryDirectory(prefix="velunor-web-cost-") as workdir:
                result = trial(args, web, workdir)
            results[web].append(result)
            print("%-5d %-22s %10d %12s %14.1f %12.1f %10d" % (
                round_number, "--web, a page reading" if web else "without --web", result["kept"],
                result["kernel_drops"], result["receive_ns"], result["tool_ns"], result["stream_bytes"] // 1024))
            sys.stdout.flush()
    print("medians (load average after: %s):" % open("/proc/loadavg").read().split()[:3])
    for web in (False, True):
        rows = results[web]
        print("  %-22s kept %d of %d, receive thread %.1f ns/datagram, whole tool %.1f ns/datagram" % (
            "--web, a page reading" if web else "without --web", statistics.median(r["kept"] for r in rows),
            args.count, statistics.median(r["receive_ns"] for r in rows),
            statistics.median(r["tool_ns"] for r in rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
