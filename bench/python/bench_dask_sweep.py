"""A sweep of many starts of one problem on a Dask LocalCluster: one worker
against several, and the same best design as on one machine.

    PYTHONPATH=build/python python3 bench/python/bench_dask_sweep.py \
        [--starts 10000] [--npts 20] [--workers 4] [--chunk-size N]

(or `cmake --build build --target bench_dask_sweep`). Prints a table of wall
times and the speed-up; exits 1 if a run's best design differs from the
single-machine run's.
"""

import argparse
import json
import os
import sys
import time

import numpy as np

import trelvik

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "problem.json")
# The example's linkage (the order of trelvik.trace_coupler_points).
KNOWN = [0.42, 0.3, 0.12, 0.36, 0.2, 0.06, 0.1, 0.05, -0.05, 0.2]


def sweep_problem(npts, starts):
    with open(EXAMPLE) as f:
        example = json.load(f)
    angles = np.linspace(-0.75, 1.5, npts)
    targets = trelvik.trace_coupler_points(KNOWN, angles)
    return trelvik.problem(targets, angles, example["start"], example["bounds"], starts=starts,
                           seed=1)


def on_cluster(problem, workers, chunk_size):
    import distributed
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            client.wait_for_workers(workers)
            began = time.perf_counter()
            [result] = trelvik.synthesize_many([problem], client=client, chunk_size=chunk_size)
            return time.perf_counter() - began, result


def best_design(result):
    m = result.multistart
    return m["chosen_start"], result["dimensions"], result["objective_caller_units"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--starts", type=int, default=10000)
    parser.add_argument("--npts", type=int, default=20)
    parser.add_argument("--workers", type=int, default=4)
    # Default: synthesize_many's own, a quarter of the starts per worker.
    parser.add_argument("--chunk-size", type=int, default=None)
    args = parser.parse_args()
    problem = sweep_problem(args.npts, args.starts)

    began = time.perf_counter()
    reference = trelvik.synthesize(problem, threads=args.workers)
    rows = [("one machine, %d threads" % args.workers, time.perf_counter() - began, reference)]
    for workers in (1, args.workers):
        seconds, result = on_cluster(problem, workers, args.chunk_size)
        rows.append(("LocalCluster, %d worker%s" % (workers, "" if workers == 1 else "s"),
                     seconds, result))

    chunk = "%d starts" % args.chunk_size if args.chunk_size else "a quarter of a worker's share"
    print("%d starts, NPTS %d, %s a task, %d CPUs" % (args.starts, args.npts, chunk,
                                                      os.cpu_count()))
    print("%-28s %10s %8s %8s %14s" % ("run", "seconds", "starts/s", "chosen", "objective"))
    same = True
    for name, seconds, result in rows:
        chosen, _, objective = best_design(result)
        print("%-28s %10.2f %8.0f %8d %14.6e" % (name, seconds, args.starts / seconds, chosen,
                                                objective))
        same = same and result.to_json() == reference.to_json()
    print("speed-up, %d workers over 1: %.2fx" % (args.workers, rows[1][1] / rows[2][1]))
    print("same best design and result as on one machine: %s" % ("yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
