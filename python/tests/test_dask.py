"""The blur on Dask arrays: any chunking, the threaded scheduler and a distributed cluster of processes, and a
Zarr store, all byte for byte the NumPy call on the whole image."""

import logging

import dask
import dask.array as da
import numpy as np
import pytest

import qvkfilters
import qvkfilters.dask as qd
from conftest import sample_image, with_faint_alpha

IMAGE = sample_image(61, 47, 4, 16, seed=21)  # RGBA, 16 bits
# Its 16-bit alpha shows pixels the 8-bit weights leave out: their colour comes from the unweighted blur.
FAINT = with_faint_alpha(IMAGE, seed=23)

# Chunkings from 1 x 1 (merged up to the kernel's reach) to one chunk, with overlaps at every image edge.
CHUNKINGS = [(1, 1), (2, 3), (5, 47), (7, 9), (16, 16), (60, 1), (61, 47)]


@pytest.mark.parametrize("chunks", CHUNKINGS, ids=[f"{c[0]}x{c[1]}" for c in CHUNKINGS])
@pytest.mark.parametrize("sigma, keywords", [(2.3, {}), (0.7, dict(kernel_size=4, edge_renormalise=False)),
                                             (6, dict(tile=(9, 5)))], ids=["sigma 2.3", "even kernel", "wide"])
@pytest.mark.parametrize("image", [IMAGE, FAINT], ids=["alpha", "faint alpha"])
def test_any_chunking_gives_the_whole_image_call(chunks, sigma, keywords, image):
    expected = qvkfilters.gaussian_blur(image, sigma, **keywords)
    source = da.from_array(image, chunks=chunks + (2,))
    blurred = qd.gaussian_blur(source, sigma, **keywords)
    assert blurred.chunks == source.chunks
    np.testing.assert_array_equal(blurred.compute(scheduler="threads"), expected)


@pytest.mark.parametrize("chunks", [(1, 1), (8, 5), (61, 47)], ids=["1x1", "8x5", "one chunk"])
def test_gray_and_separate_masks_are_chunked_alongside(chunks):
    gray = IMAGE[..., 0]
    mask = (IMAGE[..., 3] >> 8).astype(np.uint8)
    for image in (gray, IMAGE[..., :3]):
        expected = qvkfilters.gaussian_blur(image, 1.8, mask=mask)
        dask_image = da.from_array(image, chunks=chunks + image.shape[2:])
        blurred, blurred_mask = qd.gaussian_blur(dask_image, 1.8, mask=da.from_array(mask, chunks=(3, 11)))
        got, got_mask = dask.compute(blurred, blurred_mask, scheduler="threads")
        np.testing.assert_array_equal(got, expected.image)
        np.testing.assert_array_equal(got_mask, expected.mask)


def test_a_distributed_cluster_of_processes():
    distributed = pytest.importorskip("distributed")
    image = sample_image(300, 260, 3, 8, seed=22)
    expected = qvkfilters.gaussian_blur(image, 4)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                                  silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
        blurred = qd.gaussian_blur(da.from_array(image, chunks=(64, 100, 3)), 4)
        np.testing.assert_array_equal(client.compute(blurred).result(timeout=120), expected)


def test_a_zarr_store_round_trip(tmp_path):
    zarr = pytest.importorskip("zarr")
    image = sample_image(90, 70, 2, 8, seed=23)  # gray and alpha
    zarr.save_array(str(tmp_path / "in.zarr"), image, chunks=(16, 16, 2))
    qd.blur_zarr(str(tmp_path / "in.zarr"), str(tmp_path / "out.zarr"), 2.5)
    stored = zarr.open_array(str(tmp_path / "out.zarr"), mode="r")
    assert stored.chunks == (16, 16, 2)
    np.testing.assert_array_equal(stored[:], qvkfilters.gaussian_blur(image, 2.5))


def test_spot_filter_runs_on_one_chunk_and_refuses_more():
    image = IMAGE[..., :3]
    expected = qvkfilters.spot_filter(image, 25, 2, darkening=30)
    one = da.from_array(image, chunks=(61, 47, 1))
    np.testing.assert_array_equal(qd.spot_filter(one, 25, 2, darkening=30).compute(), expected)
    with pytest.raises(ValueError, match="spot_filter needs the whole image in one chunk"):
        qd.spot_filter(da.from_array(image, chunks=(30, 47, 3)), 25, 2)


def test_bad_input_is_refused_before_any_work():
    with pytest.raises(TypeError, match="image must have dtype uint8 or uint16, not float32"):
        qd.gaussian_blur(da.zeros((8, 8), dtype=np.float32), 1)
    with pytest.raises(ValueError, match="sigma must be a number, not NaN"):
        qd.gaussian_blur(da.zeros((8, 8), dtype=np.uint8), float("nan"))
    with pytest.raises(ValueError, match="mask must have the image's height x width"):
        qd.gaussian_blur(da.zeros((8, 8), dtype=np.uint8), 1, mask=da.zeros((8, 7), dtype=np.uint8))
    one_chunk = da.zeros((50, 50, 3), dtype=np.uint8)
    for exception, settings, message in [(ValueError, (5, 3, None), "spot_size must be"),
                                         (ValueError, (25, float("nan"), None), "sharpness must be"),
                                         (TypeError, (25, 3, (1.5, 2)), "centre must be")]:
        with pytest.raises(exception, match=message):
            qd.spot_filter(one_chunk, *settings[:2], centre=settings[2])


@pytest.mark.parametrize("shape, chunks, keywords", [
    ((0, 50), ((0,), (50,)), {}),
    ((40, 0, 3), ((40,), (0,), (3,)), {}),
    ((60, 70), ((30, 0, 30), (70,)), dict(kernel_size=1)),
    ((60, 70), ((0, 30, 0, 30, 0), (35, 0, 35)), {}),
], ids=["no rows", "no columns", "an empty chunk, one tap", "empty chunks between and at the ends"])
def test_empty_images_and_empty_chunks_give_the_numpy_result(shape, chunks, keywords):
    image = np.arange(np.prod(shape), dtype=np.uint8).reshape(shape) if np.prod(shape) else np.zeros(shape, np.uint8)
    expected = qvkfilters.gaussian_blur(image, 2, **keywords)
    blurred = qd.gaussian_blur(da.from_array(image, chunks=chunks), 2, **keywords).compute(scheduler="threads")
    assert blurred.shape == expected.shape
    np.testing.assert_array_equal(blurred, expected)
