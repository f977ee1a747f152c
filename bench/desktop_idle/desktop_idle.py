#!/usr/bin/env python3
"""The signed-in, idle client's resident memory.

  desktop_idle.py PROGRAM [SECONDS]

Starts the local service and a test desktop in a temporary folder, starts
PROGRAM with a fresh account of that service, waits until it has signed in,
then samples its resident memory (VmRSS) once a second for SECONDS (default
30). Prints the figures; exits 1 when the last sample is 60 MB or more.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

LIMIT_KB = 60 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    root = tempfile.mkdtemp(prefix="vemba_idle_bench_")
    service, desktop = os.path.join(root, "service"), os.path.join(root, "desktop")
    process = None
    try:
        subprocess.run([os.path.join(SOURCE, "service", "start.sh"), service], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([os.path.join(SOURCE, "tests", "display", "start_desktop.sh"), desktop],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(service, "client-config.json")) as f:
            settings = json.load(f)
        settings["device"] = {"username": "idle%d" % random.randrange(10**12),
                              "password": "Pw-%d" % random.randrange(10**12), "registered": "true"}
        settings["log"] = {"config": "all=warn,jingle=info"}
        config = os.path.join(root, "config.json")
        with open(config, "w") as f:
            json.dump(settings, f)
        runtime = os.path.join(root, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, VEMBA_CONFIG=config, XDG_RUNTIME_DIR=runtime, HOME=root,
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   QT_QPA_PLATFORM="xcb", DISPLAY=open(os.path.join(desktop, "display")).read().strip(),
                   DBUS_SESSION_BUS_ADDRESS=open(os.path.join(desktop, "dbus_address")).readline().strip())
        log = os.path.join(root, "program.log")
        with open(log, "wb") as out:
            process = subprocess.Popen([program], env=env, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 90
        while "State changed from LoginState to LoginCompletedState" not in open(log, errors="replace").read():
            if time.monotonic() > deadline or process.poll() is not None:
                sys.exit("the program did not sign in:\n" + open(log, errors="replace").read())
            time.sleep(0.2)
        samples = []
        for _ in range(seconds):
            time.sleep(1)
            samples.append(resident_kb(process.pid))
        last, peak = samples[-1], max(samples)
        print("desktop_idle: signed in, idle %d s: resident %.1f MB (peak %.1f MB), limit %.0f MB"
              % (seconds, last / 1024, peak / 1024, LIMIT_KB / 1024))
        return 0 if last < LIMIT_KB else 1
    finally:
        if process is not None and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
        subprocess.run([os.path.join(SOURCE, "tests", "display", "stop_desktop.sh"), desktop])
        subprocess.run([os.path.join(SOURCE, "service", "stop.sh"), service])
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
