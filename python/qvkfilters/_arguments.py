"""Checks of the filters' parameters: a TypeError or ValueError naming the argument, before the engine runs."""

import math
import numbers
import os

import numpy as np

from . import _host

MAX_TILE = 4096
MAX_THREADS = 256
MAX_KERNEL_TAPS = 2**24  # the engine refuses larger kernels: their tiles could never fit in memory
INT32 = (-2**31, 2**31 - 1)


def number(value, name):
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]  # a NumPy scalar array, as np.float64(2) is a scalar
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    value = float(value)
    if math.isnan(value):
        raise ValueError(f"{name} must be a number, not NaN")
    return value


def number_in(value, name, low, high):
    value = number(value, name)
    if not low <= value <= high:
        raise ValueError(f"{name} must be from {low:g} to {high:g}, not {value:g}")
    return value


def whole(value, name, low, high, accepts):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be {accepts}, not {type(value).__name__}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must be {accepts}, not {value}")
    return value


def pair(value, name, low, high, accepts):
    try:
        first, second = value
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a pair {accepts}, not {value!r}") from None
    return whole(first, name, low, high, accepts), whole(second, name, low, high, accepts)


def sigma_and_kernel(sigma, kernel_size):
    """sigma as the engine's single-precision float, and the engine's kernel size (0: automatic)."""
    sigma = number(sigma, "sigma")
    with np.errstate(over="ignore"):
        single = np.float32(sigma)  # the engine's precision; too large a sigma becomes inf and is refused
    if not (math.isfinite(sigma) and sigma > 0 and math.isfinite(single) and single > 0):
        raise ValueError(f"sigma must be a finite number above 0, not {sigma!r}")
    size = 0 if kernel_size is None else whole(kernel_size, "kernel_size", 1, MAX_KERNEL_TAPS,
                                               f"a whole number of taps from 1 to {MAX_KERNEL_TAPS} or None")
    single = float(single)
    try:
        if _host.kernel_weights_vanish(single, size):
            first, last = _host.kernel_extent(single, size)
            raise ValueError(f"sigma {sigma:g} is too small for a kernel of {last - first + 1} taps: its outer "
                             f"weights round to zero (use a larger sigma or a smaller kernel_size)")
    except ValueError as error:
        raise ValueError(str(error)) from None
    return single, size


def threads(value):
    if value is None:
        try:
            cores = len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            cores = os.cpu_count() or 1
        return max(1, min(MAX_THREADS, cores))
    return whole(value, "threads", 1, MAX_THREADS, f"a whole number from 1 to {MAX_THREADS} or None (all cores)")


def tile(value):
    return pair(value, "tile", 1, MAX_TILE, f"of whole numbers (width, height) from 1 to {MAX_TILE}")


def progress(value):
    if value is not None and not callable(value):
        raise TypeError(f"progress must be a callable taking a fraction from 0 to 1, or None, not "
                        f"{type(value).__name__}")
    return value


def region(value, height, width):
    """(x, y, width, height), clipped to the image, as the engine's (left, right, top, bottom)."""
    try:
        x, y, w, h = value
    except (TypeError, ValueError):
        raise TypeError(f"region must be (x, y, width, height), not {value!r}") from None
    accepts = "(x, y, width, height) of whole numbers, width and height at least 1"
    x, y = (whole(v, "region", -2**30, 2**30, accepts) for v in (x, y))
    w, h = (whole(v, "region", 1, 2**30, accepts) for v in (w, h))
    left, right, top, bottom = max(x, 0), min(x + w - 1, width - 1), max(y, 0), min(y + h - 1, height - 1)
    if right < left or bottom < top:
        raise ValueError(f"region {(x, y, w, h)} lies outside the {width} x {height} image")
    return left, right, top, bottom


def spot_settings(spot_size, sharpness, centre, darkening):
    """The spot filter's settings checked: TypeError or ValueError naming the one that is wrong."""
    spot_size = number_in(spot_size, "spot_size", 20, 500)
    sharpness = number_in(sharpness, "sharpness", 1, 64)
    if darkening is not None:
        darkening = number_in(darkening, "darkening", -100, 100)
    if centre is not None:
        centre = pair(centre, "centre", *INT32, "of whole numbers (x, y) in 32 bits, also outside the image")
    return spot_size, sharpness, centre, darkening
