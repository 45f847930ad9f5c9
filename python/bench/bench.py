"""qvkfilters.gaussian_blur beside OpenCV, SciPy and scikit-image from Python, on the same arrays with
kernels of the same tap count, on one thread and on all; and the Dask form on a local cluster.

    python/bench/run            (installs the peers, builds, rewrites the Python section of BENCHMARKS.md)
    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/bench.py [--write BENCHMARKS.md] [--quick]

Cases run interleaved in rounds, so a slow spell of a shared machine does not fall on one peer only; each
figure is the median over the rounds, in megapixels per second. With --write, the Python section of that
file (between its markers) is replaced by this run's tables.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import time

import numpy as np

import qvkfilters

BEGIN, END = "<!-- python-bench:begin -->", "<!-- python-bench:end -->"


def peers(threads):
    """(name, function of (image, sigma, taps)) for every peer importable here, on `threads` threads."""
    # On one thread one call; on all cores the package's default, one call shared out over the engine's pool.
    found = [("qvkfilters", lambda image, sigma, taps: qvkfilters.gaussian_blur(image, sigma, kernel_size=taps,
                                                                                 threads=1 if threads == 1 else None))]
    try:
        import cv2
        cv2.setNumThreads(threads)
        found.append(("cv2.GaussianBlur", lambda image, sigma, taps: cv2.GaussianBlur(
            image, (taps, taps), sigma, borderType=cv2.BORDER_REFLECT)))
    except ImportError:
        pass
    if threads == 1:  # SciPy's and scikit-image's filters run on one thread only
        try:
            import scipy.ndimage
            found.append(("scipy.ndimage.gaussian_filter", lambda image, sigma, taps: scipy.ndimage.gaussian_filter(
                image, sigma=(sigma, sigma, 0)[:image.ndim], truncate=(taps // 2) / sigma)))
        except ImportError:
            pass
        try:
            import skimage.filters
            found.append(("skimage.filters.gaussian", lambda image, sigma, taps: skimage.filters.gaussian(
                image, sigma=sigma, truncate=(taps // 2) / sigma, preserve_range=True,
                channel_axis=-1 if image.ndim == 3 else None)))
        except ImportError:
            pass
    return found


def workloads(size):
    rng = np.random.default_rng(1)
    return [("RGB8", rng.integers(0, 256, (size, size, 3), dtype=np.uint8)),
            ("gray8", rng.integers(0, 256, (size, size), dtype=np.uint8)),
            ("RGB16", rng.integers(0, 65536, (size, size, 3), dtype=np.uint16))]


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def measure(cases, rounds):
    """Median seconds of each (key, function), the cases interleaved in every round."""
    times = {key: [] for key, _ in cases}
    for key, function in cases:  # warm-up: first-touch memory, thread pools, imports
        function()
    for _ in range(rounds):
        for key, function in cases:
            times[key].append(timed(function))
    return {key: statistics.median(values) for key, values in times.items()}


def table(title, rows, pixels):
    lines = [f"### {title}", "", "| image | peer | MP/s | qvkfilters is x times faster |", "|---|---|---:|---:|"]
    for image_name, peer_times in rows:
        ours = peer_times["qvkfilters"]
        for peer, seconds in peer_times.items():
            ratio = "" if peer == "qvkfilters" else f"{seconds / ours:.2f}"
            lines.append(f"| {image_name} | {peer} | {pixels / seconds / 1e6:.1f} | {ratio} |")
    return lines + [""]


def dask_rows(image, sigma, taps, workers, rounds):
    """Seconds of the NumPy call on all cores, of the Dask form on the threaded scheduler and on a local cluster
    of worker processes; each Dask figure is measured interleaved with the NumPy call."""
    import logging

    import dask.array as da
    import distributed

    import qvkfilters.dask
    chunks = (512, 512, image.shape[2])
    whole = lambda: qvkfilters.gaussian_blur(image, sigma, kernel_size=taps)
    threaded = lambda: qvkfilters.dask.gaussian_blur(da.from_array(image, chunks=chunks), sigma,
                                                     kernel_size=taps).compute(scheduler="threads")
    results = measure([("qvkfilters", whole), ("dask, threaded scheduler", threaded)], rounds)
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        # The image is scattered to the workers once, as it would be when read there from a store.
        source = client.persist(da.from_array(image, chunks=chunks))
        distributed.wait(source)
        blurred = qvkfilters.dask.gaussian_blur(source, sigma, kernel_size=taps)
        chunked = lambda: distributed.wait(client.persist(blurred))
        cluster_times = measure([("qvkfilters", whole), (f"dask, {workers} worker processes", chunked)], rounds)
    # (path, seconds, seconds / the NumPy call's measured beside it)
    ours, cluster_ours = results["qvkfilters"], cluster_times.pop("qvkfilters")
    return [("NumPy call, all cores", ours, 1.0)] + [
        (path, seconds, seconds / ours) for path, seconds in results.items() if path != "qvkfilters"] + [
        (path, seconds, seconds / cluster_ours) for path, seconds in cluster_times.items()]


def machine():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            model = next(line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    versions = [f"Python {platform.python_version()}", f"NumPy {np.__version__}"]
    for module in ("cv2", "scipy", "skimage", "dask"):
        try:
            versions.append(f"{module} {__import__(module).__version__}")
        except ImportError:
            pass
    load = ", ".join(f"{value:.1f}" for value in os.getloadavg())
    return (f"{model}, {len(os.sched_getaffinity(0))} cores, load average {load} at the end of the run; "
            f"{', '.join(versions)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--write", metavar="FILE", help="replace the Python section of FILE (BENCHMARKS.md)")
    parser.add_argument("--quick", action="store_true", help="small images and few rounds, to try the script")
    parser.add_argument("--one-thread-rows", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    size, rounds = (512, 2) if arguments.quick else (2048, 7)
    sigma = 3.0
    taps = 2 * int(np.ceil(2.5 * sigma)) + 1
    cores = len(os.sched_getaffinity(0))
    pixels = size * size

    lines = [BEGIN, "## Python package (`python/bench/bench.py`)", "",
             f"From Python, on the same {size} x {size} arrays, sigma {sigma:g} with {taps} taps for every peer "
             f"(OpenCV's ksize, SciPy's and scikit-image's truncate set to the same radius). Medians of {rounds} "
             "interleaved rounds; the machine was shared with other builds, so ratios matter more than the "
             "figures. scikit-image converts to float64 and back, as its users get it. SciPy and "
             "scikit-image have no threads, so they appear only in the one-thread table, which ran with "
             "QVK_THREADS=1 so that the engine's pool has no workers; on all cores qvkfilters makes its default "
             "one call, which the engine shares out over its pool. The C++ tables above "
             "name the machine they were run on, which may be another one.", ""]
    def measured_rows(threads, title):
        rows = []
        for name, image in workloads(size):
            cases = [(peer, (lambda f, im: lambda: f(im, sigma, taps))(function, image))
                     for peer, function in peers(threads)]
            rows.append((name, measure(cases, rounds)))
            print(title, name, {k: f"{pixels / v / 1e6:.1f} MP/s" for k, v in rows[-1][1].items()}, file=sys.stderr)
        return rows

    if arguments.one_thread_rows:
        print(json.dumps(measured_rows(1, "One thread")))
        return
    # One engine call shares its work out over the engine's worker pool, whose size the process reads from
    # QVK_THREADS once: the one-thread table comes from a process of its own with QVK_THREADS=1.
    child = [sys.executable, os.path.abspath(__file__), "--one-thread-rows"] + (["--quick"] if arguments.quick else [])
    one_thread = subprocess.run(child, env={**os.environ, "QVK_THREADS": "1"}, check=True, stdout=subprocess.PIPE,
                                text=True).stdout
    lines += table("One thread", [tuple(row) for row in json.loads(one_thread)], pixels)
    lines += table(f"All {cores} cores", measured_rows(cores, f"All {cores} cores"), pixels)

    workers = max(1, min(8, cores // 2))
    image = workloads(2 * size)[0][1]
    dask_times = dask_rows(image, sigma, taps, workers, max(2, rounds // 2))
    print("dask", dask_times, file=sys.stderr)
    lines += [f"### Dask, {2 * size} x {2 * size} RGB8 in 512 x 512 chunks", "",
              "| path | MP/s | time / the NumPy call on all cores |", "|---|---:|---:|"]
    for path, seconds, ratio in dask_times:
        lines.append(f"| {path} | {4 * pixels / seconds / 1e6:.1f} | {ratio:.2f} |")
    lines += ["", "Every Dask result is byte for byte the NumPy call's (the tests check it for any chunking).", "",
              f"Machine: {machine()}.", END]
    section = "\n".join(lines)
    print(section)
    if arguments.write:
        with open(arguments.write) as file:
            text = file.read()
        if BEGIN in text and END in text:
            text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END):]
        else:
            text = text.rstrip("\n") + "\n\n" + section + "\n"
        with open(arguments.write, "w") as file:
            file.write(text)


if __name__ == "__main__":
    main()
