"""The two filters on NumPy arrays: arrays in, new arrays out; the input is never written."""

from typing import NamedTuple, Optional

import numpy as np

from . import _arguments, _host, _layout
from ._library import engine


class Rect(NamedTuple):
    """A rectangle in the source image's pixel coordinates; x and y may be negative (a grown result)."""
    x: int
    y: int
    width: int
    height: int


class BlurResult(NamedTuple):
    """What gaussian_blur returns with grow, region or mask: the image, the blurred mask (None without a
    separate mask) and where the image lies in the source's coordinates."""
    image: np.ndarray
    mask: Optional[np.ndarray]
    rect: Rect


def gaussian_blur(image, sigma, *, kernel_size=None, alpha=None, mask=None, region=None, grow=False,
                  edge_renormalise=True, colour=None, tile=(256, 256), threads=None, progress=None):
    """Blur `image` (H x W or H x W x C, uint8 or uint16) with a sampled Gaussian of standard deviation `sigma`.

    kernel_size: taps of the kernel; None for 2 ceil(2.5 sigma) + 1.
    alpha: 'last' (the last channel is alpha), 'none', or None: alpha for 2 and 4 channels unless
        colour='cmyk'. The blur is weighted by the alpha (transparent pixels lend no colour), the alpha is
        blurred alongside and returned in its channel; where it is 0 the colour is 0. A 16-bit alpha keeps its
        16 bits, as the command-line tool does: it weights the blur rounded to 8 bits (never to 0 where it is
        not 0), is blurred on its own with the same kernel as the result's alpha, and where that is not 0 but
        the 8-bit weights blur to 0, the colour is the unweighted blur's.
    mask: a separate H x W uint8 (or bool) transparency mask, used as an 8-bit alpha is, also on a 16-bit
        image (where it blurs to 0 the colour is 0); returned blurred in the result's `mask`.
    region: (x, y, width, height): only this rectangle is blurred, from the pixels inside it; the rest of the
        image is returned as it is.
    grow: the result covers the whole reach of the kernel, a larger image than the input.
    edge_renormalise: at the image's edges the taps that fall outside are left out and the rest rescaled;
        False leaves them out without rescaling.
    colour: 'gray', 'rgb', 'lab' or 'cmyk' where the channel count does not say (3: RGB, 4: RGBA). 'lab' is
        8-bit CIE L*a*b* with a* and b* as unsigned bytes offset by 128 (0 at 128), as qvk reads CIELAB TIFFs;
        signed a* and b* would blur discontinuously across 0.
    tile: the engine's tile size (width, height). threads: engine calls at once, in bands of rows; None (the
        default) makes one call, which the engine shares out over all cores on its own worker pool (capped by
        QVK_THREADS). Every count gives the same bytes. Calls in bands share the pool too, which never has more
        busy workers than its cap whatever the number of calls. progress: called with the
        fraction done, from 0 to 1, on the calling thread; an exception in it (or Ctrl-C) cancels the call and
        propagates.

    Returns an array of the input's dtype and layout; with grow, region or mask, a BlurResult(image, mask,
    rect). Raises TypeError or ValueError for bad arguments, MemoryError, or qvkfilters.FilterError when the
    engine fails.
    """
    array = _layout.as_image_array(image)
    layout = _layout.describe(array, colour, alpha, has_mask=mask is not None)
    sigma, size = _arguments.sigma_and_kernel(sigma, kernel_size)
    tile_width, tile_height = _arguments.tile(tile)
    # One call is the fastest way onto every core: the engine blurs groups of tiles at once on its pool.
    thread_count = 1 if threads is None else _arguments.threads(threads)
    progress = _arguments.progress(progress)
    height, width = layout.height, layout.width
    separate_mask = None if mask is None else _layout.mask_of(mask, height, width)
    if grow and region is not None:
        raise ValueError("grow and region cannot be combined: a region is put back into the image")
    wants_result = grow or region is not None or mask is not None
    if height == 0 or width == 0:
        if grow or region is not None:
            raise ValueError(f"image of shape {array.shape} is empty: it has nothing to grow or take a region of")
        empty = array.copy()
        if not wants_result:
            return empty
        empty_mask = None if separate_mask is None else separate_mask.reshape(height, width).copy()
        return BlurResult(empty, empty_mask, Rect(0, 0, width, height))

    rect = (0, width - 1, 0, height - 1)
    if region is not None:
        rect = _arguments.region(region, height, width)
    target = rect
    if grow:
        first, last = _host.kernel_extent(sigma, size)
        target = (-last, width - 1 - first, -last, height - 1 - first)
        if target[1] - target[0] + 1 > _layout.MAX_INT32 // (layout.channels * array.itemsize):
            raise ValueError("the grown result would have rows longer than 2^31 bytes")

    left, right, top, bottom = target
    result, mask_out = blur_area(array, layout, separate_mask, sigma, size, rect, target, edge_renormalise,
                                 (tile_width, tile_height), thread_count, progress)
    if region is not None:
        # The blurred region goes back into a copy of the image; everything else stays as it was.
        whole = np.array(array, order="C", copy=True)
        whole[top:bottom + 1, left:right + 1] = result
        result = whole
        if separate_mask is not None:
            whole_mask = np.array(separate_mask.reshape(height, width), order="C", copy=True)
            whole_mask[top:bottom + 1, left:right + 1] = mask_out
            mask_out = whole_mask
    if not wants_result:
        return result
    return BlurResult(result, mask_out if separate_mask is not None else None,
                      Rect(left, top, right - left + 1, bottom - top + 1))


def blur_area(array, layout, separate_mask, sigma, size, rect, target, edge_renormalise, tile, threads,
              progress):
    """The engine's blur of `rect` (left, right, top, bottom) of `array` for the area `target`, reading no
    pixel outside `rect`. Returns the result in the array's layout and the blurred mask (None without one).

    A 16-bit alpha would lose its low bits in the engine's 8-bit mask, so it is blurred on its own as a 16-bit
    gray image with the same kernel, and that is the result's alpha. Where the mask blurs to 0 but the 16-bit
    alpha does not, the engine left the colour 0; there the colour of the unweighted blur is taken, so a pixel
    the alpha shows never turns black. Every blur is local within the kernel's reach, so this is too."""
    if layout.has_alpha:
        colour_in, alpha_in = _layout.split(array, layout)
        mask_in = _layout.mask_of_alpha(alpha_in)
    else:
        colour_in, mask_in = _layout.colour_of(array, layout), separate_mask
    wide_alpha = layout.has_alpha and layout.bits == 16

    def blur(source, model, mask, start, end, area=target):
        left, right, top, bottom = area
        out = np.zeros((bottom - top + 1, right - left + 1, source.shape[2]), dtype=source.dtype)
        out_mask = None if mask is None else np.zeros(out.shape[:2], dtype=np.uint8)
        share = None if progress is None else (lambda fraction: progress(start + fraction * (end - start)))
        _host.blur(engine(), source, model, mask, rect, area, out, out_mask, sigma, size, not edge_renormalise,
                   tile[0], tile[1], threads, share)
        return out, out_mask

    colour_out, mask_out = blur(colour_in, layout.model, mask_in, 0.0, 0.5 if wide_alpha else 1.0)
    alpha_out = mask_out
    if wide_alpha:
        alpha_out, _ = blur(alpha_in.reshape(alpha_in.shape + (1,)), _layout.MODELS[("gray", 16)], None, 0.5, 0.75)
        colourless = (mask_out == 0) & (alpha_out[:, :, 0] != 0)
        rows, columns = np.flatnonzero(colourless.any(axis=1)), np.flatnonzero(colourless.any(axis=0))
        if rows.size:
            # Only the rectangle around those pixels: each result pixel depends on its own neighbourhood only.
            y0, y1, x0, x1 = rows[0], rows[-1] + 1, columns[0], columns[-1] + 1
            area = (target[0] + x0, target[0] + x1 - 1, target[2] + y0, target[2] + y1 - 1)
            unweighted, _ = blur(colour_in, layout.model, None, 0.75, 1.0, area)
            inside = colourless[y0:y1, x0:x1]
            colour_out[y0:y1, x0:x1][inside] = unweighted[inside]
    if progress is not None:
        progress(1.0)
    return _layout.join(colour_out, alpha_out if layout.has_alpha else None, layout), mask_out


def spot_filter(image, spot_size, sharpness, *, centre=None, darkening=None, colour=None, progress=None):
    """The spot effect about `centre` (x, y; default the image's centre): 25 rings, optional per-ring
    brightness (`darkening` from -100 to 100; None for none), then up to 50 passes of a 3 x 3 weighted average,
    more passes farther out. spot_size from 20 to 500, sharpness from 1 to 64.

    The rings depend on the whole image, so there is no chunked form. An alpha channel (the last of 2 or 4
    channels unless colour='cmyk') passes through unchanged. Returns an array of the input's dtype and layout.
    """
    array = _layout.as_image_array(image)
    layout = _layout.describe(array, colour, None)
    spot_size, sharpness, centre, darkening = _arguments.spot_settings(spot_size, sharpness, centre, darkening)
    apply_darkening = darkening is not None
    darkening = 0.0 if darkening is None else darkening
    progress = _arguments.progress(progress)
    height, width = layout.height, layout.width
    centre_x, centre_y = (width // 2, height // 2) if centre is None else centre
    if height == 0 or width == 0:
        return array.copy()

    if layout.has_alpha:
        colour_in, alpha = _layout.split(array, layout)
    else:
        colour_in, alpha = _layout.colour_of(array, layout), None
    colour_out = np.zeros(colour_in.shape, dtype=layout.dtype)
    _host.spot(engine(), colour_in, layout.model, colour_out, centre_x, centre_y, spot_size, sharpness,
               apply_darkening, darkening, progress)
    if progress is not None:
        progress(1.0)
    return _layout.join(colour_out, alpha, layout)
