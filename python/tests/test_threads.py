"""Threads: every band count gives the same bytes; Python threads call at once with the interpreter lock
released; Ctrl-C and a raising progress callback cancel a running call and leave nothing behind."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import qvkfilters
from conftest import sample_image

CASES = [
    # (name, image, keywords)
    ("gray8", sample_image(97, 61, 1, 8, seed=1)[..., 0], dict(sigma=2.5)),
    ("rgba8 grown", sample_image(80, 45, 4, 8, seed=2), dict(sigma=1.5, grow=True)),
    ("rgb16 region, small tiles", sample_image(70, 50, 3, 16, seed=3), dict(sigma=3, region=(4, 9, 40, 50),
                                                                           tile=(16, 8))),
    ("cmyk8 masked", sample_image(66, 40, 4, 8, seed=4), dict(sigma=4, colour="cmyk",
                                                              mask=sample_image(66, 40, 2, 8, seed=5)[..., 1])),
]


def _image_of(result):
    return result if isinstance(result, np.ndarray) else np.dstack([result.image, result.mask]) \
        if result.mask is not None else result.image


@pytest.mark.parametrize("name, image, keywords", CASES, ids=[c[0] for c in CASES])
def test_every_thread_count_gives_the_same_bytes(name, image, keywords):
    keywords = dict(keywords)
    sigma = keywords.pop("sigma")
    one = _image_of(qvkfilters.gaussian_blur(image, sigma, threads=1, **keywords))
    for threads in (2, 3, 7, 16, 100, 256, None):
        np.testing.assert_array_equal(_image_of(qvkfilters.gaussian_blur(image, sigma, threads=threads,
                                                                          **keywords)), one)


def test_ten_python_threads_at_once():
    images = [sample_image(120 + 7 * i, 90, 3 + (i % 2), 8 if i < 5 else 16, seed=i) for i in range(10)]
    expected = [(qvkfilters.gaussian_blur(image, 2), qvkfilters.spot_filter(image, 30, 2, darkening=20))
                for image in images]
    start = threading.Barrier(10)

    def work(i):
        start.wait()
        results = []
        for _ in range(3):
            results.append((qvkfilters.gaussian_blur(images[i], 2, threads=3),
                            qvkfilters.spot_filter(images[i], 30, 2, darkening=20)))
        return results

    with ThreadPoolExecutor(10) as pool:
        for i, results in enumerate(pool.map(work, range(10))):
            for blurred, spotted in results:
                np.testing.assert_array_equal(blurred, expected[i][0])
                np.testing.assert_array_equal(spotted, expected[i][1])
    assert qvkfilters._host.live_images() == 0


LARGE = np.full((3000, 3000, 3), 128, np.uint8)


def test_the_interpreter_lock_is_released_during_the_engine_call():
    started, finished = threading.Event(), threading.Event()

    def blur():
        qvkfilters.gaussian_blur(LARGE, 25, threads=1, progress=lambda fraction: fraction > 0 and started.set())
        finished.set()

    worker = threading.Thread(target=blur)
    worker.start()
    assert started.wait(60)
    # This thread runs Python code while the other is still inside the engine.
    ran_meanwhile = sum(range(1000)) > 0 and not finished.is_set()
    worker.join()
    assert ran_meanwhile


@pytest.mark.parametrize("threads", [1, 4], ids=["on the calling thread", "in bands"])
def test_ctrl_c_in_the_progress_callback_cancels_the_call(threads):
    reports = []

    def interrupt(fraction):
        reports.append(fraction)
        if len(reports) == 1:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        qvkfilters.gaussian_blur(LARGE, 25, threads=threads, progress=interrupt)
    assert qvkfilters._host.live_images() == 0
    # The interpreter and the engine go on as before.
    small = sample_image(20, 20, 3, 8)
    np.testing.assert_array_equal(qvkfilters.gaussian_blur(small, 1, threads=4),
                                  qvkfilters.gaussian_blur(small, 1, threads=1))


@pytest.mark.parametrize("filter_call", [
    lambda progress: qvkfilters.gaussian_blur(LARGE, 25, progress=progress),
    lambda progress: qvkfilters.gaussian_blur(LARGE, 25, threads=1, progress=progress),
    lambda progress: qvkfilters.spot_filter(LARGE, 20, 1, darkening=30, progress=progress),
], ids=["blur in bands", "blur on the calling thread", "spot filter"])
def test_an_exception_in_the_progress_callback_cancels_and_propagates(filter_call):
    class Stop(Exception):
        pass

    def stop(fraction):
        if fraction > 0:
            raise Stop(fraction)

    with pytest.raises(Stop):
        filter_call(stop)
    assert qvkfilters._host.live_images() == 0


def test_progress_rises_to_one():
    reports = []
    qvkfilters.gaussian_blur(LARGE[:1500], 20, progress=reports.append)
    assert reports == sorted(reports) and reports[-1] == 1.0


@pytest.mark.parametrize("threads", [1, 2])
def test_a_real_ctrl_c_raises_keyboard_interrupt_and_the_interpreter_goes_on(threads):
    # A separate interpreter receives SIGINT from outside while the engine runs, as from a terminal.
    script = textwrap.dedent("""
        import sys, numpy as np, qvkfilters
        image = np.full((6000, 6000, 3), 100, np.uint8)
        try:
            qvkfilters.gaussian_blur(image, 40, threads=int(sys.argv[1]),
                                     progress=lambda f: f > 0 and print("running", flush=True))
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", qvkfilters._host.live_images(), flush=True)
        print("after", int(qvkfilters.gaussian_blur(np.zeros((5, 5), np.uint8), 1).sum()), flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script, str(threads)], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ))
    assert child.stdout.readline().strip() == "running"
    child.send_signal(signal.SIGINT)
    output, _ = child.communicate(timeout=120)
    assert child.returncode == 0
    assert output.strip().split("\n")[-2:] == ["interrupted 0", "after 0"]
