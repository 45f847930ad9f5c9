"""TIFF files as the command-line tool reads and writes them, through tifffile."""

import numpy as np
import tifffile

PHOTOMETRIC = {"gray": "minisblack", "rgb": "rgb", "lab": "cielab", "cmyk": "separated"}


def write(path, image, colour, alpha):
    """Writes `image` (H x W x C) as a TIFF of `colour`, the last channel as unassociated alpha if `alpha`.
    Lab's a* and b* are stored signed, as the tool expects; the array holds them offset by 128."""
    data = image.copy()
    if colour == "lab":
        data[..., 1:3] ^= 0x80
    options = {"extrasamples": ["unassalpha"]} if alpha else {}
    if data.shape[2] == 1:
        data = data[..., 0]
    tifffile.imwrite(path, data, photometric=PHOTOMETRIC[colour], planarconfig="contig", **options)


def read(path, colour):
    data = tifffile.imread(path)
    if data.ndim == 2:
        data = data[..., None]
    if colour == "lab":
        data = data.copy()
        data[..., 1:3] ^= 0x80
    return data
