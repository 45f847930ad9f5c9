"""A large blur with a progress bar: tqdm (Debian's python3-tqdm) when it is installed, else a line of text.
Ctrl-C cancels the running call with KeyboardInterrupt.

    PYTHONPATH=build/release/python /usr/bin/python3 python/examples/progress_bar.py
"""

import numpy as np

import qvkfilters

try:
    from tqdm import tqdm
except ImportError:
    tqdm = None


def main():
    image = np.random.default_rng(0).integers(0, 256, (6000, 8000, 3), dtype=np.uint8)
    if tqdm is not None:
        with tqdm(total=100, unit="%", desc="gaussian_blur") as bar:
            def report(fraction):
                bar.update(round(100 * fraction) - bar.n)
            blurred = qvkfilters.gaussian_blur(image, 25, progress=report)
    else:
        blurred = qvkfilters.gaussian_blur(image, 25, progress=lambda f: print(f"\r{100 * f:5.1f}%", end=""))
        print()
    print("blurred", blurred.shape, blurred.dtype)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        print("\ninterrupted: the engine stopped at its next progress report")
