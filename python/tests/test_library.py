"""Loading the engine: a library that fails its calls, one that predates the filters, and no library at all
give clear exceptions, in a fresh interpreter each (the engine is loaded once per process)."""

import os
import subprocess
import sys
import textwrap

import pytest

CALLS = textwrap.dedent("""
    import numpy as np, qvkfilters
    image = np.zeros((8, 9, 4), np.uint8)
    for call in (lambda: qvkfilters.gaussian_blur(image, 1), lambda: qvkfilters.spot_filter(image, 20, 1)):
        try:
            call()
            print("returned")
        except Exception as error:
            print(type(error).__name__ + ": " + str(error))
    print("live images", qvkfilters._host.live_images())
""")


def _run_with_library(path):
    environment = dict(os.environ, QVKFILTERS_LIBRARY=path)
    done = subprocess.run([sys.executable, "-c", CALLS], capture_output=True, text=True, env=environment,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip().split("\n")


def _stand_in(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} names no stand-in library (the command-line tool's tests are not built)")
    return path


def test_an_engine_answering_false_raises_filter_error():
    assert _run_with_library(_stand_in("QVK_FAILING_LIBRARY")) == [
        "FilterError: the engine's blur failed", "FilterError: the engine's spot filter failed", "live images 0"]


def test_a_library_without_the_filters_is_refused_when_loaded():
    lines = _run_with_library(_stand_in("QVK_OLD_LIBRARY"))
    assert all(line.startswith("OSError: ") and "is not the QVK filters library" in line for line in lines[:2])


def test_a_missing_library_names_the_path_and_the_variable():
    lines = _run_with_library("/nonexistent/libqvkfilters.so.1")
    assert lines[0].startswith("OSError: cannot load the filter library /nonexistent/libqvkfilters.so.1")
    assert "QVKFILTERS_LIBRARY" in lines[0]
