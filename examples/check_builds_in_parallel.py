"""Verifies several device builds at once: python3 check_builds_in_parallel.py SCATTER_XML..."""
import concurrent.futures
import sys

import korvix_images_checker as kic


def verify(scatter_path):
    # In one process the calls run one at a time (each one's message is taken from the
    # process's standard output); worker processes have a standard output each.
    outcome = kic.verify(scatter_path)
    return scatter_path, outcome.result, outcome.message


if __name__ == "__main__":
    with concurrent.futures.ProcessPoolExecutor() as pool:
        outcomes = list(pool.map(verify, sys.argv[1:]))
    for path, result, message in outcomes:
        print(f"{path}: {result.name} {message}".rstrip())
    sys.exit(0 if all(result == kic.Result.OK for _, result, _ in outcomes) else 1)
