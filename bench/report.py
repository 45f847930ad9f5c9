#!/usr/bin/env python3
"""Turns a benchmark run into BENCHMARKS.md.

Usage: report.py BENCH_JSON [--memory MEMORY_JSONL] [--output BENCHMARKS.md]

BENCH_JSON is qvk_bench's --benchmark_out (JSON); MEMORY_JSONL holds one qvk_bench_memory result a line.
Benchmark names are "<filter>/<case...>/<implementation>": the implementations of a case make one row.
Standard library only.
"""
import argparse
import json
import os
import platform
import re
import sys
from collections import OrderedDict

ISA_FLAGS = ["sse4_2", "avx", "avx2", "fma", "avx512f", "avx512bw", "avx512vl", "avx512dq", "avx512_vnni"]

# The goals the SIMD work aims for, each checked against this run. "straightforward" is the engine's plain
# scalar path: the "engine-scalar" variant once the engine can be told to take it, and until then the engine
# itself (which is then that path).
TARGETS = [
    ("blur 4096x4096 RGB8 sigma 3, single thread", "engine / OpenCV", ">=", 1.0,
     ("blur", "4096/rgb8/s3/plain", "engine", "opencv")),
    ("blur 4096x4096 RGB8 sigma 3, single thread", "engine / straightforward path", ">=", 25.0,
     ("blur", "4096/rgb8/s3/plain", "engine", "straightforward")),
    ("blur 4096x4096 RGB16 sigma 3, single thread", "engine / OpenCV 16-bit", ">=", 3.0,
     ("blur", "4096/rgb16/s3/plain", "engine", "opencv")),
    ("blur 4096x4096 gray8 sigma 3, single thread", "engine / OpenCV", ">=", 0.67,
     ("blur", "4096/gray8/s3/plain", "engine", "opencv")),
    ("blur 4096x4096 RGB8 sigma 3, masked", "masked time / plain time", "<=", 2.0,
     ("masked", "4096/rgb8/s3", "engine", None)),
    ("spot 1024x1024 RGB8 20/1 (50 passes)", "engine / straightforward path", ">=", 10.0,
     ("spot", "1024/rgb8/20-1/nodark", "engine", "straightforward")),
    ("spot 1024x1024 RGB8 20/1, one call on all cores", "speed-up over one thread", ">=", 8.0,
     ("speed-up", "spot-mt", "1024/rgb8/20-1/nodark", "engine")),
    ("blur 4096x4096 RGB8 sigma 3, one call on all cores, host leaves the copies to the engine",
     "speed-up over one thread", ">=", 8.0, ("speed-up", "blur-mt", "4096/rgb8/s3", "engine-own-copy")),
    ("blur 4096x4096 RGB8 sigma 3, one call on all cores, host leaves the copies to the engine",
     "engine / OpenCV on all cores", ">=", 1.0, ("threads", "blur-mt", "4096/rgb8/s3", "engine-own-copy", "opencv")),
    ("blur 4096x4096 RGB8 sigma 3, one call on all cores, host leaves the copies to the engine and makes its "
     "working images without handles", "engine / OpenCV on all cores", ">=", 1.0,
     ("threads", "blur-mt", "4096/rgb8/s3", "engine-direct", "opencv")),
    ("blur 4096x4096 RGB8 sigma 3, one call on all cores, host copies the tiles", "speed-up over one thread",
     ">=", 8.0, ("speed-up", "blur-mt", "4096/rgb8/s3", "engine")),
]


def load_runs(path):
    """{(filter, case): {implementation: run}} with the fastest of repeated runs, in the run's order."""
    with open(path) as f:
        data = json.load(f)
    rows = OrderedDict()
    # Repetitions run interleaved, so aggregates arrive in no set order: the registration order restores it.
    entries = sorted(data.get("benchmarks", []),
                     key=lambda e: (e.get("family_index", 0), e.get("per_family_instance_index", 0)))
    for entry in entries:
        name = entry.get("run_name") or entry["name"]
        name = re.sub(r"/(min_time|repeats|real_time|iterations|threads|process_time|manual_time).*$", "", name)
        # The "max" aggregate holds each field's largest value: for the Mpix/s counter, the fastest run.
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "max":
            continue
        parts = name.split("/")
        if len(parts) < 3:
            continue
        key = (parts[0], "/".join(parts[1:-1]))
        impl = parts[-1]
        run = rows.setdefault(key, OrderedDict()).get(impl)
        # An aggregate (the fastest) beats a single repetition of the same benchmark.
        if run is None or entry.get("run_type") == "aggregate":
            rows[key][impl] = entry
    return data.get("context", {}), rows


def rate(run):
    if run is None or run.get("error_occurred"):
        return None
    return run.get("Mpix/s")


def fmt_rate(value):
    if value is None:
        return "—"
    # Three significant digits, trailing zeros kept so that a column reads evenly.
    return f"{value:#.3g}" if value < 100 else f"{value:.0f}"


def fmt_ratio(value):
    if value is None:
        return "—"
    return f"{value:.2f}x" if value >= 0.1 else f"{value:.2g}x"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def engine_first(impls):
    engines = [i for i in impls if i == "engine" or i.startswith("engine-")]
    return engines + [i for i in impls if i not in engines]


def implementations(rows, filters):
    seen = []
    for (flt, _), runs in rows.items():
        if flt in filters:
            for impl in runs:
                if impl not in seen:
                    seen.append(impl)
    return engine_first(seen)


def describe_case(flt, case):
    parts = case.split("/")
    if flt == "blur":
        size, fmt, sigma, mask = parts
        return f"{size}² {fmt} σ{sigma[1:]} {mask}"
    if flt == "blur-mt":
        size, fmt, sigma, threads = parts[0], parts[1], parts[2], parts[-1]
        mask = " masked" if len(parts) == 5 else ""
        return f"{size}² {fmt} σ{sigma[1:]}{mask}, {threads[1:]} threads"
    if flt == "spot-mt":
        return describe_case("spot", "/".join(parts[:-1])) + f", {parts[-1][1:]} threads"
    if flt == "spot":
        size, fmt, params, dark = parts
        return f"{size}² {fmt} {params.replace('-', '/')} {'darkening' if dark == 'dark' else 'no darkening'}"
    return case


# The many-core tables, each beside the single-thread one its speed-ups are taken over.
MANY_CORE = {"blur-mt", "spot-mt"}


def single_thread_runs(rows, flt, case):
    parts = case.split("/")
    if flt == "blur-mt":
        return rows.get(("blur", "/".join(parts[:3]) + ("/masked" if len(parts) == 5 else "/plain")), {})
    return rows.get(("spot", "/".join(parts[:-1])), {})


def single_thread_run(single, impl):
    """The one-thread run of an implementation: every way of running the engine against the engine's."""
    return single.get("engine") if impl.startswith("engine") else single.get(impl)


def straightforward(runs):
    """The run of the plain scalar path: its own variant, or the engine while it has no other path."""
    return runs.get("engine-scalar") or runs.get("engine")


def rate_table(rows, flt, title, intro):
    impls = implementations(rows, {flt})
    if not impls:
        return []
    others = [i for i in impls if i != "engine"]
    lines = [f"## {title}", "", intro, ""]
    header = ["case"] + [f"{i} Mpix/s" for i in impls] + [f"engine / {i}" for i in others]
    if flt == "blur":
        header.append("masked / plain time")
    if flt in MANY_CORE:
        header += [f"{i} speed-up over 1 thread" for i in impls]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for (f, case), runs in rows.items():
        if f != flt:
            continue
        engine = rate(runs.get("engine"))
        cells = [describe_case(f, case)] + [fmt_rate(rate(runs.get(i))) for i in impls]
        cells += [fmt_ratio(ratio(engine, rate(runs.get(i)))) for i in others]
        if flt == "blur":
            cost = None
            if case.endswith("/masked"):
                plain = rows.get((f, case[: -len("masked")] + "plain"), {})
                cost = ratio(rate(plain.get("engine")), engine)
            cells.append(fmt_ratio(cost) if cost is not None else "")
        if flt in MANY_CORE:
            single = single_thread_runs(rows, flt, case)
            cells += [fmt_ratio(ratio(rate(runs.get(i)), rate(single_thread_run(single, i)))) for i in impls]
        lines.append("| " + " | ".join(cells) + " |")
    errors = sorted({r.get("error_message", "") for (f, _), runs in rows.items() if f == flt
                     for r in runs.values() if r.get("error_occurred")})
    if errors:
        lines += ["", "Not measured: " + "; ".join(e for e in errors if e) + "."]
    return lines + [""]


def many_core_case(rows, flt, case):
    """The run of `case` (without its thread count) in a many-core table, with its full case name."""
    for (f, c), runs in rows.items():
        if f == flt and c.rsplit("/", 1)[0] == case:
            return c, runs
    return None, {}


def target_value(rows, goal_case):
    kind, case, impl, against = goal_case[:4]
    if kind in ("speed-up", "threads"):
        flt, case, impl = goal_case[1], goal_case[2], goal_case[3]
        full, runs = many_core_case(rows, flt, case)
        if full is None:
            return None
        if kind == "threads":
            return ratio(rate(runs.get(impl)), rate(runs.get(goal_case[4])))
        return ratio(rate(runs.get(impl)), rate(single_thread_run(single_thread_runs(rows, flt, full), impl)))
    if kind == "masked":
        plain = rows.get(("blur", case + "/plain"), {})
        masked = rows.get(("blur", case + "/masked"), {})
        return ratio(rate(plain.get(impl)), rate(masked.get(impl)))
    runs = rows.get((kind, case), {})
    other = straightforward(runs) if against == "straightforward" else runs.get(against)
    return ratio(rate(runs.get(impl)), rate(other))


def targets_table(rows):
    lines = ["## Targets", "",
             "Today's numbers against the goals of the SIMD work (single thread) and of the worker pool (one "
             "call on all cores), same run. The straightforward "
             "path is `engine-scalar`: the engine forced onto its plain scalar kernels through its test-only "
             "selector; `engine` is the automatic choice, the widest vector path the CPU runs. Both give the "
             "same bytes. Ratios within one run are what count: this machine's run-to-run noise is about 10%.", "",
             "| case | measure | today | goal | met |", "|---|---|---|---|---|"]
    for case, measure, op, goal, goal_case in TARGETS:
        value = target_value(rows, goal_case)
        met = "—" if value is None else ("yes" if (value >= goal if op == ">=" else value <= goal) else "no")
        lines.append(f"| {case} | {measure} | {fmt_ratio(value)} | {op} {goal:g}x | {met} |")
    return lines + [""]


def mib(n):
    # The peak resident set is counted in kilobytes: a rise a few pages short of the host's images is 0.
    return f"{max(n, 0) / 2**20:.1f} MiB"


def memory_table(path):
    if not path or not os.path.exists(path):
        return []
    results = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("{"):
                results.append(json.loads(line))
    if not results:
        return []
    lines = ["## Peak memory", "",
             "One call per process: the rise of the peak resident set (getrusage `ru_maxrss`) over the call, "
             "beside what the host handed out for it. The source (and mask) exist before the call and are not "
             "in the rise. \"working images\" is the host's peak of created bytes less the result images (the "
             "blur's tiles, the spot filter's two whole-image buffers); \"beyond the "
             "host's images\" is the rise less that peak: what the engine (or the peer) holds itself.", "",
             "| case | source | result | working images | host's images at peak | peak RSS rise | beyond the host's images |",
             "|---|---|---|---|---|---|---|"]
    for r in results:
        if not r.get("ok"):
            lines.append(f"| {r['size']}² {r['format']} {r['case']} | failed | | | | | |")
            continue
        beyond = r["rss_increase_bytes"] - r["host_peak_bytes"]
        lines.append(f"| {r['size']}² {r['format']} {r['case']} | {mib(r['source_bytes'])} | "
                     f"{mib(r['result_bytes'])} | {mib(r['tile_bytes'])} | {mib(r['host_peak_bytes'])} | "
                     f"{mib(r['rss_increase_bytes'])} | {mib(beyond)} |")
    return lines + [""]


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def cpu_flags():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
                    return [flag for flag in ISA_FLAGS if flag in flags]
    except OSError:
        pass
    return []


def machine_section(context):
    peers = ", ".join(f"{k[len('peer_'):]} {v}" for k, v in sorted(context.items()) if k.startswith("peer_"))
    caches = ", ".join(f"L{c['level']} {c['type'].lower()} {c['size'] // 1024} KiB"
                       for c in context.get("caches", []) if c.get("type") in ("Data", "Unified"))
    return ["## Machine", "",
            f"- CPU: {cpu_model()}, {context.get('num_cpus', os.cpu_count())} logical cores"
            + (f", {context['mhz_per_cpu']} MHz" if context.get("mhz_per_cpu") else ""),
            f"- Caches: {caches}" if caches else "- Caches: unknown",
            f"- ISA: {', '.join(cpu_flags()) or 'none of ' + ', '.join(ISA_FLAGS)}",
            f"- Compiler: {context.get('compiler', 'unknown')}, {context.get('engine_build', '?')} build; "
            f"Google Benchmark library built as {context.get('library_build_type', '?')} (Debian's package says "
            f"debug; it only times, the measured code is the Release build)",
            f"- Peers: {peers or 'none'}",
            f"- OS: {platform.system()} {platform.release()}",
            f"- Date: {context.get('date', 'unknown')}", ""]


def kept_sections(path):
    # Other benchmark scripts (the Python package's, the command-line tool's against its peers) write their
    # own sections between <!-- name:begin --> and <!-- name:end --> markers; a rerun here keeps them.
    if not os.path.exists(path):
        return []
    with open(path) as f:
        text = f.read()
    blocks = re.finditer(r"^<!-- ([\w-]+):begin -->\n.*?^<!-- \1:end -->", text, re.S | re.M)
    return [line for block in blocks for line in (block.group(0), "")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_json")
    parser.add_argument("--memory")
    parser.add_argument("--output", default="BENCHMARKS.md")
    args = parser.parse_args()
    context, rows = load_runs(args.bench_json)
    lines = ["# Benchmarks", "",
             "Written by `scripts/bench` from one run of `build/bench/bench/qvk_bench`; do not edit by hand. "
             "Megapixels per second of wall time (output pixels), of the fastest of 5 repetitions (each at "
             "least 0.2 s of iterations for 1024², 0.3 s for 4096²) and of 3 (0.3 s each) for all cores. The "
             "repetitions of all cases run in a random interleaved order: on a shared machine other work only "
             "ever slows a repetition down, and a slow spell then falls on repetitions of many cases rather "
             "than on every repetition of one. A ratio is engine Mpix/s over the other's: above 1 the engine "
             "is faster.", "",
             "Every implementation gets the same pixels and a kernel of the same number of taps, "
             "n = 2·ceil(2.5σ) + 1 (7, 17 and 41 for σ 1, 3 and 8): OpenCV `cv::GaussianBlur` with ksize n "
             "and sigma σ (`cv::setNumThreads(1)`, BORDER_REFLECT_101, into an output Mat made and touched "
             "before the timing), libvips `gaussblur` with the "
             "`min_ampl` that makes its kernel exactly n taps wide (solved against libvips' own kernel "
             "builder; the value is in each run's label) and concurrency 1. The engine blurs the whole image "
             "with its result limited to the image, so every output has the same size; it is called through "
             "the public exports with an in-memory host whose buffers are reused between calls.", ""]
    lines += targets_table(rows)
    lines += rate_table(rows, "blur", "Gaussian blur, single thread",
                        "Masked: the source carries a transparency mask (a soft-edged disc: a third opaque, a "
                        "third ramp, a third clear), so the colour is blurred mask-weighted and the mask "
                        "alongside; the peers have no such mode. \"masked / plain time\" is the engine's time "
                        "for the masked case over the plain one.")
    lines += rate_table(rows, "blur-mt", "Gaussian blur, all cores",
                        "`engine`: one `QVKGaussianBlur` of the whole image on every thread of the engine's pool "
                        "with a host that copies the tiles itself (so tiles go one at a time, each tile's pass 1 "
                        "shared out in bands of rows and its pass 2 in strips of columns); `engine-own-copy`: the "
                        "same with a host that leaves the copies to the engine, whose tiles are blurred in groups, "
                        "a tile a thread, straight from the source into the result, each tile put into the working "
                        "result image before the host is asked to copy it out; `engine-direct`: the same with "
                        "working images created without handles, which the host is never asked about (the way the "
                        "command-line tool blurs an image it holds in memory); `engine-bands`: the way the "
                        "command-line tool ran such a blur before, kept for comparison: the image cut into one "
                        "horizontal band per thread, one `QVKGaussianBlur` per band (whole image as `rect`, the "
                        "band as the `resultRect` limit), threads started per call, each band's host leaving the "
                        "copies to the engine. OpenCV with `cv::setNumThreads(nproc)`, libvips with that "
                        "concurrency. The speed-up is over the same implementation's single-thread run of the case "
                        "above (the engine's for every way of running it). The masked case has the engine's three "
                        "hosts only: the peers have no mask-weighted blur.")
    lines += rate_table(rows, "spot", "Spot filter, single thread",
                        "Centre in the middle of the image, darkening 50 where it darkens. 20/1 runs 50 passes "
                        "over nearly every pixel; 260/1 runs 44, fewer in the inner rings. No peer has this "
                        "filter.")
    lines += rate_table(rows, "spot-mt", "Spot filter, all cores",
                        "One `QVKSpotFilter` on every thread of the engine's pool: the brightness phase and each "
                        "blur pass shared out in bands of rows, each thread keeping a block of neighbouring bands "
                        "from pass to pass. The speed-up is over the single-thread run of "
                        "the case above.")
    lines += memory_table(args.memory)
    lines += kept_sections(args.output)
    lines += machine_section(context)
    with open(args.output, "w") as f:
        f.write("\n".join(lines))
    print(f"wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
