#!/usr/bin/python3
"""The impaired-link call of nat_call_test.py held RUNS times, each on a
fresh network with fresh programs, and the frozen share of all the calls
together held to the goal of 1 %: over one call a single unlucky step is
0.9 %, over three the share says how the link really treats the pictures.

  nat_call_runs.py RUNS PROGRAM WORK_DIR

Run as root inside private namespaces (tests/nat/private_run.sh).
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FROZEN_GOAL = 0.01


def main():
    runs, program, work = int(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
    steps = frozen = 0
    for run in range(1, runs + 1):
        folder = os.path.join(work, "run%d" % run)
        print("call %d of %d" % (run, runs), flush=True)
        result = subprocess.run([sys.executable, os.path.join(HERE, "nat_call_test.py"), "impaired",
                                 program, folder])
        if result.returncode != 0:
            print("call %d failed" % run)
            return 1
        with open(os.path.join(folder, "frozen.json")) as f:
            counts = json.load(f)
        steps += counts["steps"]
        frozen += counts["frozen_steps"]
        print("call %d: %d of %d steps frozen" % (run, counts["frozen_steps"], counts["steps"]), flush=True)
    share = frozen / steps if steps else 1.0
    print("frozen over %d calls: %d of %d steps, %.2f %% (goal: at most %.0f %%)"
          % (runs, frozen, steps, 100 * share, 100 * FROZEN_GOAL), flush=True)
    if share > FROZEN_GOAL:
        print("FAILED: the pictures froze more often than the goal allows")
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
