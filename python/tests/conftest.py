"""Shared pieces of the package's tests: the command-line host to compare with, and test images."""

import glob
import os
import subprocess

import numpy as np
import pytest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _find_cli():
    named = os.environ.get("QVK_CLI")
    if named:
        return named
    found = sorted(glob.glob(os.path.join(REPOSITORY, "build", "*", "bin", "qvk")), key=os.path.getmtime)
    return found[-1] if found else None


@pytest.fixture(scope="session")
def cli():
    """Runs `qvk ARGS...`, with its output checked; skips when the tool was not built."""
    path = _find_cli()
    if path is None or not os.access(path, os.X_OK):
        pytest.skip("the qvk command-line tool is not built (set QVK_CLI)")

    def run(*arguments):
        done = subprocess.run([path, *map(str, arguments), "--quiet"], capture_output=True, text=True)
        assert done.returncode == 0, f"qvk {' '.join(map(str, arguments))}: {done.stderr}"
    return run


def sample_image(height, width, channels, bits, seed=0, transparent=True):
    """Noise with smooth ramps (so blurs differ from copies); with 2 or 4 channels the last one holds
    transparent, partial and opaque alpha."""
    rng = np.random.default_rng(seed)
    top = 255 if bits == 8 else 65535
    dtype = np.uint8 if bits == 8 else np.uint16
    y, x = np.mgrid[0:height, 0:width]
    ramp = (x * 7 + y * 3) * top // max(1, 7 * width + 3 * height)
    image = (rng.integers(0, top + 1, (height, width, channels)) // 2 + ramp[..., None] // 2).astype(dtype)
    if transparent and channels in (2, 4):
        alpha = rng.integers(0, top + 1, (height, width))
        alpha[: height // 3] = 0
        alpha[height // 3: height // 2] = top
        image[..., -1] = alpha
    return image


def with_faint_alpha(image, seed=0):
    """`image` (16 bits, alpha last) with the alpha of its left half sparse and faint: lone pixels of 1 to 400
    out of 65535 among transparent ones, so that the 8-bit weights blur to 0 where the 16-bit alpha does not."""
    rng = np.random.default_rng(seed)
    out = image.copy()
    left = out[:, :image.shape[1] // 2, -1]
    left[...] = np.where(rng.random(left.shape) < 0.1, rng.integers(1, 401, left.shape), 0)
    return out
