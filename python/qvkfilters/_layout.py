"""How an image array maps to the engine: its colour model, its alpha channel, and the memory the engine reads.

The engine reads interleaved pixels with any row stride (negative too), so an array is handed over in place
when its pixels are packed within each row; otherwise the colour is copied once into a packed array.
"""

from dataclasses import dataclass

import numpy as np

from . import _host

# The engine's colour models by (colour, bits per sample); model 2 is the transparency mask.
MODELS = {("gray", 8): 1, ("rgb", 8): 3, ("lab", 8): 4, ("cmyk", 8): 5,
          ("gray", 16): 6, ("rgb", 16): 7, ("cmyk", 16): 8}
COLOUR_CHANNELS = {"gray": 1, "rgb": 3, "lab": 3, "cmyk": 4}
MAX_INT32 = 2**31 - 1


@dataclass(frozen=True)
class Layout:
    """What an image array holds, as the engine sees it."""
    height: int
    width: int
    channels: int       # in the array, the alpha channel included
    colour: str         # "gray", "rgb", "lab" or "cmyk"
    bits: int           # 8 or 16
    has_alpha: bool     # the last channel is alpha
    two_dimensional: bool

    @property
    def model(self):
        return MODELS[(self.colour, self.bits)]

    @property
    def colour_channels(self):
        return COLOUR_CHANNELS[self.colour]

    @property
    def dtype(self):
        return np.dtype(np.uint8 if self.bits == 8 else np.uint16)


def as_image_array(image, argument="image"):
    """`image` as an ndarray of native unsigned 8 or 16-bit samples; TypeError for any other dtype."""
    array = image if isinstance(image, np.ndarray) else np.asarray(image)
    if array.dtype.kind != "u" or array.dtype.itemsize not in (1, 2):
        raise TypeError(f"{argument} must have dtype uint8 or uint16, not {array.dtype}")
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return array


def describe(array, colour=None, alpha=None, has_mask=False, argument="image"):
    """The Layout of a uint8/uint16 array; ValueError naming the argument for anything the engine cannot take."""
    if array.ndim not in (2, 3):
        raise ValueError(f"{argument} must be 2-D (height x width) or 3-D (height x width x channels), "
                         f"not of shape {array.shape}")
    channels = 1 if array.ndim == 2 else array.shape[2]
    if not 1 <= channels <= 4:
        raise ValueError(f"{argument} must have 1 to 4 channels, not {channels} (shape {array.shape})")
    height, width = array.shape[:2]
    if height > MAX_INT32 or width * channels * array.itemsize > MAX_INT32:
        raise ValueError(f"{argument} of shape {array.shape} is too large: rows and row lengths must fit 2^31")
    if colour is not None:
        if not isinstance(colour, str):
            raise TypeError(f"colour must be a string or None, not {type(colour).__name__}")
        colour = colour.lower()
        if colour not in COLOUR_CHANNELS:
            raise ValueError(f"colour must be one of 'gray', 'rgb', 'lab', 'cmyk' or None, not {colour!r}")

    if alpha is None:
        # Two and four channels are gray and colour with alpha, unless the four are CMYK.
        has_alpha = channels in (2, 4) and colour != "cmyk" and not (channels == 4 and colour is None and has_mask)
    elif alpha is True or alpha == "last":
        has_alpha = True
    elif alpha is False or alpha == "none":
        has_alpha = False
    else:
        raise ValueError(f"alpha must be 'last', 'none' or None (the default for the channel count), not {alpha!r}")
    if has_alpha and has_mask:
        raise ValueError("mask was given but the image's last channel is alpha already; "
                         "pass alpha='none' to blur every channel as colour under the mask")
    colour_count = channels - has_alpha
    if colour is None:
        colour = {1: "gray", 3: "rgb", 4: "cmyk"}.get(colour_count)
        if colour is None:
            raise ValueError(f"{argument} has {channels} channels, {colour_count} of them colour"
                             f"{' besides the alpha' if has_alpha else ''}: the engine takes 1 (gray), 3 (RGB, "
                             f"Lab) or 4 (CMYK) colour channels")
    elif COLOUR_CHANNELS[colour] != colour_count:
        raise ValueError(f"colour={colour!r} needs {COLOUR_CHANNELS[colour]} colour channels, but {argument} has "
                         f"{colour_count}{' besides the alpha' if has_alpha else ''} (shape {array.shape})")
    bits = 8 * array.itemsize
    if colour == "lab" and bits != 8:
        raise ValueError("colour='lab' takes only uint8 images")
    return Layout(height, width, channels, colour, bits, has_alpha, array.ndim == 2)


def _packed(array, pixel_bytes):
    """True when the engine can read `array` (height x width x channels) in place."""
    height, width = array.shape[:2]
    row = array.strides[0]
    return (array.flags.aligned and (array.shape[2] == 1 or array.strides[2] == array.itemsize)
            and (width == 1 or array.strides[1] == pixel_bytes)
            and (height <= 1 or (abs(row) >= width * pixel_bytes and abs(row) <= MAX_INT32)))


def colour_of(array, layout):
    """The colour channels of an image without alpha as height x width x colour_channels with packed pixels: a
    view, or one copy."""
    view = array.reshape(layout.height, layout.width, 1) if layout.two_dimensional else array
    pixel_bytes = layout.colour_channels * array.itemsize
    return view if _packed(view, pixel_bytes) else np.ascontiguousarray(view)


def split(array, layout):
    """The colour (height x width x colour_channels) and the alpha channel (height x width, the input's dtype)
    of an image with alpha, both packed, taken in one pass over the pixels."""
    colour = np.empty((layout.height, layout.width, layout.colour_channels), dtype=layout.dtype)
    alpha = np.empty((layout.height, layout.width), dtype=layout.dtype)
    _host.split_last_channel(array, colour, alpha)
    return colour, alpha


def mask_of_alpha(alpha):
    """An alpha channel as the engine's 8-bit mask. A 16-bit alpha is rounded to 8 bits, but never to 0 where
    it is not 0, so no pixel it shows is taken for transparent."""
    if alpha.dtype == np.uint8:
        return alpha
    rounded = ((alpha.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)
    return np.ascontiguousarray(np.where(alpha == 0, np.uint8(0), np.maximum(rounded, np.uint8(1))))


def mask_of(mask, height, width):
    """A separate mask as the engine's 8-bit mask, rows packed; bool masks become 0 and 255."""
    array = mask if isinstance(mask, np.ndarray) else np.asarray(mask)
    if array.dtype == np.bool_:
        array = array.astype(np.uint8) * np.uint8(255)
    if array.dtype != np.uint8:
        raise TypeError(f"mask must have dtype uint8 (0 transparent, 255 opaque) or bool, not {array.dtype}")
    if array.shape != (height, width):
        raise ValueError(f"mask must have the image's height x width {(height, width)}, not shape {array.shape}")
    view = array.reshape(height, width, 1)
    return view if _packed(view, 1) else np.ascontiguousarray(view)


def join(colour, alpha, layout):
    """The output array in the input's layout: the colour, then the alpha channel (of the input's dtype) if it
    had one."""
    if layout.has_alpha:
        out = np.empty(colour.shape[:2] + (layout.channels,), dtype=colour.dtype)
        _host.join_last_channel(np.ascontiguousarray(colour), np.ascontiguousarray(alpha.reshape(colour.shape[:2])),
                                out)
        return out
    return colour.reshape(colour.shape[:2]) if layout.two_dimensional else colour
