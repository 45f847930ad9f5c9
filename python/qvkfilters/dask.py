"""The filters on Dask arrays: the blur chunk by chunk, bit for bit the NumPy call on the whole image.

Each output chunk is blurred from its chunk grown by the kernel's reach (`map_overlap`'s depth, with no
border invented at the image's edges), so every output pixel sees exactly the source pixels of a call on the
whole image. Chunks smaller than the reach are merged with their neighbours first. The spot filter's rings
depend on the whole image, so it runs only on an array of one chunk.
"""

import functools

import dask.array as da
import numpy as np

from . import _arguments, _host, _layout
from .filters import blur_area
from .filters import spot_filter as _spot_filter


def _chunks_at_least(chunks, depth):
    """`chunks` of one axis with neighbours merged until each is at least `depth` (or the whole axis)."""
    merged, pending = [], 0
    for size in chunks:
        pending += size
        if pending >= depth and pending > 0:  # an empty chunk is no block of its own
            merged.append(pending)
            pending = 0
    if pending:
        if merged:
            merged[-1] += pending
        else:
            merged.append(pending)
    return tuple(merged) or (0,)


def _dask_image(array, argument):
    array = da.asarray(array)
    if array.dtype.kind != "u" or array.dtype.itemsize not in (1, 2):
        raise TypeError(f"{argument} must have dtype uint8 or uint16, not {array.dtype}")
    if any(np.isnan(size) for size in array.shape):
        raise ValueError(f"{argument} must have known chunk sizes (call compute_chunk_sizes() first)")
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return array


def _blur_block(block, mask_block=None, *, layout, depth, shape, sigma, size, edge_renormalise, tile, threads,
                block_info=None):
    # This block is the output chunk grown by `depth` on every side that has a neighbour.
    (y0, y1), (x0, x1) = block_info[None]["array-location"][:2]
    origin_y, origin_x = max(0, y0 - depth), max(0, x0 - depth)
    assert block.shape[:2] == (min(shape[0], y1 + depth) - origin_y, min(shape[1], x1 + depth) - origin_x)
    block_layout = _layout.Layout(block.shape[0], block.shape[1], layout.channels, layout.colour, layout.bits,
                                  layout.has_alpha, layout.two_dimensional)
    rect = (0, block.shape[1] - 1, 0, block.shape[0] - 1)
    target = (x0 - origin_x, x1 - 1 - origin_x, y0 - origin_y, y1 - 1 - origin_y)
    separate_mask = None
    if mask_block is not None:
        separate_mask = _layout.mask_of(mask_block.reshape(block.shape[:2]), *block.shape[:2])
    result, mask_out = blur_area(block, block_layout, separate_mask, sigma, size, rect, target, edge_renormalise,
                                 tile, threads, None)
    if mask_block is None:
        return result
    # Image and mask leave the block together, the mask as one more channel.
    image = result.reshape(result.shape[:2] + (-1,))
    return np.concatenate([image, mask_out[..., None].astype(image.dtype)], axis=2)


def gaussian_blur(array, sigma, *, kernel_size=None, alpha=None, mask=None, edge_renormalise=True, colour=None,
                  tile=(256, 256), threads=1):
    """qvkfilters.gaussian_blur on a Dask array (2-D, or 3-D with the channels in one chunk): lazily, chunk by
    chunk, with the same bytes as the NumPy call on the whole image for any chunking.

    Arguments as for qvkfilters.gaussian_blur; `mask` may be a Dask or NumPy array of the image's height x
    width, chunked alongside. `threads` is per chunk (default 1: Dask runs chunks in parallel). grow and region
    have no chunked form. Returns a Dask array of the input's layout and chunks, or (image, mask) with a
    separate mask.
    """
    array = _dask_image(array, "image")
    layout = _layout.describe(array, colour, alpha, has_mask=mask is not None)
    sigma, size = _arguments.sigma_and_kernel(sigma, kernel_size)
    tile = _arguments.tile(tile)
    threads = _arguments.threads(threads)
    if mask is not None:
        mask = da.asarray(mask)
        if mask.dtype == np.bool_:
            mask = mask.astype(np.uint8) * np.uint8(255)
        if mask.dtype != np.uint8:
            raise TypeError(f"mask must have dtype uint8 (0 transparent, 255 opaque) or bool, not {mask.dtype}")
        if mask.shape != array.shape[:2]:
            raise ValueError(f"mask must have the image's height x width {array.shape[:2]}, not shape {mask.shape}")
    if array.shape[0] == 0 or array.shape[1] == 0:
        # Nothing to blur, as the NumPy call returns the empty image as it is.
        return array if mask is None else (array, mask)
    first, last = _host.kernel_extent(sigma, size)
    depth = max(-first, last, 0)

    # One chunk along the channels; along rows and columns no chunk smaller than the reach. The result is
    # given the input's chunks back, as map_overlap's would be.
    given = array.chunks
    chunks = [_chunks_at_least(array.chunks[axis], depth) for axis in (0, 1)]
    if array.ndim == 3:
        chunks.append((layout.channels,))
    array = array.rechunk(tuple(chunks))
    arrays = [array]
    if mask is not None:
        mask = mask.rechunk(tuple(chunks[:2]))
        # Blocks are matched by their trailing axes: a 3-D image's mask gets a channel axis of its own.
        arrays.append(mask[:, :, None] if array.ndim == 3 else mask)

    depths = [{0: depth, 1: depth, **({2: 0} if a.ndim == 3 else {})} for a in arrays]
    grown = [da.overlap.overlap(a, depth=d, boundary="none") for a, d in zip(arrays, depths)]
    block = functools.partial(_blur_block, layout=layout, depth=depth, shape=array.shape[:2], sigma=sigma,
                              size=size, edge_renormalise=edge_renormalise, tile=tile, threads=threads)

    def as_given(result, wanted):
        return result if result.chunks == wanted else result.rechunk(wanted)

    if mask is None:
        return as_given(da.map_blocks(block, *grown, chunks=array.chunks, dtype=array.dtype,
                                      meta=np.empty((0,) * array.ndim, array.dtype)), given)
    channels = (1 if array.ndim == 2 else layout.channels) + 1
    both = da.map_blocks(block, *grown, chunks=tuple(chunks[:2]) + ((channels,),), dtype=array.dtype,
                         new_axis=[2] if array.ndim == 2 else None, meta=np.empty((0, 0, 0), array.dtype))
    image = both[..., 0] if array.ndim == 2 else both[..., :-1]
    return as_given(image, given), as_given(both[..., -1].astype(np.uint8), given[:2])


def spot_filter(array, spot_size, sharpness, *, centre=None, darkening=None, colour=None):
    """qvkfilters.spot_filter on a Dask array of one chunk along rows and columns. Its rings depend on the whole
    image, so there is no chunked form: a multi-chunk array raises ValueError instead of giving other bytes."""
    array = _dask_image(array, "image")
    if array.numblocks[0] > 1 or array.numblocks[1] > 1:
        raise ValueError(f"spot_filter needs the whole image in one chunk (this array has {array.numblocks[0]} x "
                         f"{array.numblocks[1]} chunks): its rings depend on the whole image. Rechunk with "
                         f"array.rechunk(-1) or call qvkfilters.spot_filter on the computed array")
    if array.ndim == 3:
        array = array.rechunk(-1)
    _layout.describe(array, colour, None)
    _arguments.spot_settings(spot_size, sharpness, centre, darkening)  # refused here, not when a worker computes it
    return array.map_blocks(_spot_filter, spot_size, sharpness, centre=centre, darkening=darkening, colour=colour,
                            dtype=array.dtype)


def blur_zarr(source, destination, sigma, *, component=None, overwrite=False, **options):
    """Blurs the image in the Zarr store `source` into a new store `destination` with the source's chunks,
    chunk by chunk, so the image need not fit in memory. Options as for gaussian_blur (but mask)."""
    image = da.from_zarr(source, component=component)
    blurred = gaussian_blur(image, sigma, **options)
    blurred.to_zarr(destination, component=component, overwrite=overwrite)
    return destination
