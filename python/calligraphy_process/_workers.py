"""The recognizer's few parallel passes: a network pass releases the
interpreter's lock, so two threads, each with its own copy of the network,
keep both cores busy where one pass alone uses them poorly (a reader pass
is only about 1.2 times faster on two cores than on one)."""

from __future__ import annotations

import threading
from typing import Callable, Sequence

WORKERS = 2


def run(jobs: Sequence, work: Callable, workers: int = WORKERS) -> list:
    """work(k, job) for every job, on up to `workers` threads (k: the
    thread's number, 0 for the calling one, so each can keep its own
    network); the results in the jobs' order.  The first failure is raised
    once every thread has stopped."""
    jobs = list(jobs)
    workers = max(1, min(workers, len(jobs)))
    if workers == 1:
        return [work(0, job) for job in jobs]
    out = [None] * len(jobs)
    pending = iter(enumerate(jobs))
    lock = threading.Lock()
    errors: list[BaseException] = []

    def loop(k: int) -> None:
        while True:
            with lock:
                if errors:
                    return
                nxt = next(pending, None)
            if nxt is None:
                return
            try:
                out[nxt[0]] = work(k, nxt[1])
            except BaseException as exc:  # handed to the caller below
                with lock:
                    errors.append(exc)
                return

    threads = [threading.Thread(target=loop, args=(k,), name=f"quorvane-worker-{k}", daemon=True)
               for k in range(1, workers)]
    for t in threads:
        t.start()
    loop(0)
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return out
