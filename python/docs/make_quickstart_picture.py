"""Draws the quick start's picture, quickstart.png: a transparent image over a checkerboard, before and after
qvkfilters.gaussian_blur, beside the same blur with the channels taken as plain colour (alpha='none').

    PYTHONPATH=build/release/python /usr/bin/python3 python/docs/make_quickstart_picture.py
"""

import os
import struct
import sys
import zlib

import numpy as np

import qvkfilters


def write_png(path, rgb):
    """An 8-bit RGB PNG, with only the standard library."""
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                   + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def sample(height=220, width=300):
    """Opaque shapes on a transparent background whose hidden colour is black, as many files store it."""
    y, x = np.mgrid[0:height, 0:width]
    rgba = np.zeros((height, width, 4), np.uint8)
    disc = (x - 95) ** 2 + (y - 110) ** 2 < 70 ** 2
    rgba[disc] = (250, 200, 40, 255)
    bar = (abs(x - 210) < 45) & (abs(y - 110) < 18)
    rgba[bar] = (40, 150, 255, 255)
    ring = abs(np.hypot(x - 210, y - 110) - 75) < 6
    rgba[ring] = (240, 70, 90, 160)
    return rgba


def over_checkerboard(rgba, square=12):
    height, width, _ = rgba.shape
    y, x = np.mgrid[0:height, 0:width]
    board = np.where((x // square + y // square) % 2, 205, 250).astype(np.float64)[..., None]
    alpha = rgba[..., 3:4] / 255.0
    return np.round(rgba[..., :3] * alpha + board * (1 - alpha)).astype(np.uint8)


def main():
    image = sample()
    weighted = qvkfilters.gaussian_blur(image, 6)               # alpha-weighted: no dark fringes
    plain = qvkfilters.gaussian_blur(image, 6, alpha="none", colour="cmyk")  # every channel as colour
    gap = np.full((image.shape[0], 8, 3), 255, np.uint8)
    panels = [over_checkerboard(image), gap, over_checkerboard(weighted), gap, over_checkerboard(plain)]
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "quickstart.png")
    write_png(path, np.concatenate(panels, axis=1))
    print(path)


if __name__ == "__main__":
    main()
