"""Arrays as NumPy makes them: every layout gives the packed array's result, bad input the right exception
naming the argument, and the input is never written."""

import numpy as np
import pytest

import qvkfilters
from conftest import sample_image


# Without alpha, and with one at both depths: the alpha is split off the colour before the engine's call.
BASES = {"rgb16": (3, 16), "rgba16": (4, 16), "gray-alpha8": (2, 8)}


def _base(name):
    channels, bits = BASES[name]
    return sample_image(23, 31, channels, bits, seed=11)


def _views(base):
    """(name, array equal to `base`) in the layouts NumPy produces."""
    padded = np.zeros((base.shape[0], base.shape[1] + 5, base.shape[2]), base.dtype)
    padded[:, 2:-3] = base
    wide = np.zeros(base.shape[:2] + (base.shape[2] + 1,), base.dtype)
    wide[..., :-1] = base
    read_only = base.copy()
    read_only.flags.writeable = False
    big_endian = base.astype(base.dtype.newbyteorder(">"))
    return [
        ("C order", base.copy()),
        ("Fortran order", np.asfortranarray(base)),
        ("padded rows", padded[:, 2:-3]),
        ("channels of a wider array", wide[..., :-1]),
        ("bottom-up rows", np.ascontiguousarray(base[::-1])[::-1]),
        ("right-to-left columns", np.ascontiguousarray(base[:, ::-1])[:, ::-1]),
        ("every other row", np.repeat(base, 2, axis=0)[::2]),
        ("read-only", read_only),
        ("big-endian samples", big_endian),
        ("turned by rot90", np.rot90(np.ascontiguousarray(np.rot90(base, -1)))),
    ]


_LAYOUT_NAMES = [v[0] for v in _views(_base("rgb16"))]


@pytest.mark.parametrize("base_name", BASES)
@pytest.mark.parametrize("index", range(len(_LAYOUT_NAMES)), ids=_LAYOUT_NAMES)
def test_every_layout_gives_the_packed_result_and_is_not_written(base_name, index):
    base = _base(base_name)
    expected_blur = qvkfilters.gaussian_blur(base, 1.3)
    expected_spot = qvkfilters.spot_filter(base, 20, 2, darkening=10)
    name, view = _views(base)[index]
    before = np.array(view, copy=True)
    np.testing.assert_array_equal(qvkfilters.gaussian_blur(view, 1.3), expected_blur)
    np.testing.assert_array_equal(qvkfilters.spot_filter(view, 20, 2, darkening=10), expected_spot)
    np.testing.assert_array_equal(np.asarray(view), before)


def test_alpha_and_mask_inputs_are_not_written():
    rgba = sample_image(19, 17, 4, 8, seed=2)
    mask = rgba[..., 3].copy()
    rgba_before, mask_before = rgba.copy(), mask.copy()
    qvkfilters.gaussian_blur(rgba, 2, region=(2, 3, 9, 9))
    qvkfilters.gaussian_blur(rgba[..., :3], 2, mask=mask, grow=True)
    np.testing.assert_array_equal(rgba, rgba_before)
    np.testing.assert_array_equal(mask, mask_before)


def test_gray_layouts_and_shapes_are_kept():
    gray = sample_image(12, 9, 1, 8, seed=5)
    flat = qvkfilters.gaussian_blur(gray[..., 0], 1)
    assert flat.shape == (12, 9) and flat.dtype == np.uint8
    np.testing.assert_array_equal(qvkfilters.gaussian_blur(gray, 1)[..., 0], flat)


def test_bool_mask_is_0_and_255():
    rgb = sample_image(10, 14, 3, 8, seed=6)
    mask = np.zeros((10, 14), bool)
    mask[2:8, 3:11] = True
    got = qvkfilters.gaussian_blur(rgb, 1.5, mask=mask)
    expected = qvkfilters.gaussian_blur(rgb, 1.5, mask=mask.astype(np.uint8) * 255)
    np.testing.assert_array_equal(got.image, expected.image)
    np.testing.assert_array_equal(got.mask, expected.mask)


def test_alpha_weighting_leaves_no_dark_fringe():
    # White behind a transparent black half: the blurred colour stays white wherever any alpha is left.
    rgba = np.zeros((20, 20, 4), np.uint8)
    rgba[:, 10:] = 255
    out = qvkfilters.gaussian_blur(rgba, 3)
    seen = out[..., 3] > 0
    assert seen[:, 5:10].any()
    assert (out[..., :3][seen] >= 254).all()
    assert (out[..., :3][~seen] == 0).all()


@pytest.mark.parametrize("shape", [(0, 0), (0, 5), (4, 0, 3), (0, 7, 4)])
def test_empty_images_give_empty_results(shape):
    empty = np.zeros(shape, np.uint8)
    assert qvkfilters.gaussian_blur(empty, 2).shape == shape
    assert qvkfilters.spot_filter(empty, 20, 1).shape == shape
    with pytest.raises(ValueError, match="empty"):
        qvkfilters.gaussian_blur(empty, 2, grow=True)


@pytest.mark.parametrize("bits", [8, 16])
def test_one_pixel_image(bits):
    pixel = sample_image(1, 1, 3, bits, seed=8)
    np.testing.assert_array_equal(qvkfilters.gaussian_blur(pixel, 4), pixel)
    np.testing.assert_array_equal(qvkfilters.spot_filter(pixel, 20, 1, darkening=50), pixel)
    grown = qvkfilters.gaussian_blur(pixel, 1, grow=True)
    assert grown.image.shape == (7, 7, 3) and grown.rect == qvkfilters.Rect(-3, -3, 7, 7)


RGB = np.zeros((6, 7, 3), np.uint8)
BAD_ARGUMENTS = [
    # (exception, message fragment, call)
    (TypeError, "image must have dtype uint8 or uint16, not float64", lambda: qvkfilters.gaussian_blur(RGB * 1.0, 1)),
    (TypeError, "image must have dtype uint8 or uint16, not int16",
     lambda: qvkfilters.spot_filter(RGB.astype(np.int16), 20, 1)),
    (ValueError, "image must be 2-D", lambda: qvkfilters.gaussian_blur(np.zeros(5, np.uint8), 1)),
    (ValueError, "1 to 4 channels, not 5", lambda: qvkfilters.gaussian_blur(np.zeros((3, 3, 5), np.uint8), 1)),
    (ValueError, "2 of them colour", lambda: qvkfilters.gaussian_blur(RGB, 1, alpha="last")),
    (ValueError, "colour='cmyk' needs 4", lambda: qvkfilters.gaussian_blur(RGB, 1, colour="cmyk")),
    (ValueError, "colour must be one of", lambda: qvkfilters.gaussian_blur(RGB, 1, colour="hsv")),
    (ValueError, "only uint8", lambda: qvkfilters.gaussian_blur(RGB.astype(np.uint16), 1, colour="lab")),
    (ValueError, "alpha must be", lambda: qvkfilters.gaussian_blur(RGB, 1, alpha="first")),
    (ValueError, "sigma must be a number, not NaN", lambda: qvkfilters.gaussian_blur(RGB, float("nan"))),
    (ValueError, "sigma must be a finite number above 0", lambda: qvkfilters.gaussian_blur(RGB, 0)),
    (ValueError, "sigma must be a finite number above 0", lambda: qvkfilters.gaussian_blur(RGB, float("inf"))),
    (ValueError, "sigma must be a finite number above 0", lambda: qvkfilters.gaussian_blur(RGB, 1e300)),
    (TypeError, "sigma must be a real number, not str", lambda: qvkfilters.gaussian_blur(RGB, "2")),
    (ValueError, "too small for a kernel of 101 taps", lambda: qvkfilters.gaussian_blur(RGB, 0.5, kernel_size=101)),
    (ValueError, "too large", lambda: qvkfilters.gaussian_blur(RGB, 1e7)),
    (ValueError, "kernel_size must be", lambda: qvkfilters.gaussian_blur(RGB, 1, kernel_size=0)),
    (TypeError, "kernel_size must be", lambda: qvkfilters.gaussian_blur(RGB, 1, kernel_size=2.5)),
    (ValueError, "threads must be", lambda: qvkfilters.gaussian_blur(RGB, 1, threads=0)),
    (TypeError, "threads must be", lambda: qvkfilters.gaussian_blur(RGB, 1, threads=True)),
    (ValueError, "tile must be", lambda: qvkfilters.gaussian_blur(RGB, 1, tile=(0, 4))),
    (TypeError, "tile must be a pair", lambda: qvkfilters.gaussian_blur(RGB, 1, tile=8)),
    (TypeError, "progress must be a callable", lambda: qvkfilters.gaussian_blur(RGB, 1, progress=1)),
    (ValueError, "region .* lies outside", lambda: qvkfilters.gaussian_blur(RGB, 1, region=(7, 0, 3, 3))),
    (ValueError, "region must be", lambda: qvkfilters.gaussian_blur(RGB, 1, region=(0, 0, 0, 3))),
    (TypeError, r"region must be \(x, y, width, height\)", lambda: qvkfilters.gaussian_blur(RGB, 1, region=(1, 2))),
    (ValueError, "grow and region cannot be combined",
     lambda: qvkfilters.gaussian_blur(RGB, 1, grow=True, region=(0, 0, 2, 2))),
    (ValueError, "mask must have the image's height x width",
     lambda: qvkfilters.gaussian_blur(RGB, 1, mask=np.zeros((6, 6), np.uint8))),
    (TypeError, "mask must have dtype uint8", lambda: qvkfilters.gaussian_blur(RGB, 1, mask=np.zeros((6, 7)))),
    (ValueError, "last channel is alpha already",
     lambda: qvkfilters.gaussian_blur(np.zeros((6, 7, 2), np.uint8), 1, mask=np.zeros((6, 7), np.uint8))),
    (ValueError, "spot_size must be from 20 to 500, not 19.99", lambda: qvkfilters.spot_filter(RGB, 19.99, 1)),
    (ValueError, "sharpness must be from 1 to 64, not 64.01", lambda: qvkfilters.spot_filter(RGB, 20, 64.01)),
    (ValueError, "darkening must be a number, not NaN",
     lambda: qvkfilters.spot_filter(RGB, 20, 1, darkening=float("nan"))),
    (ValueError, "darkening must be from -100 to 100", lambda: qvkfilters.spot_filter(RGB, 20, 1, darkening=101)),
    (ValueError, "centre must be", lambda: qvkfilters.spot_filter(RGB, 20, 1, centre=(2**31, 0))),
    (TypeError, "centre must be a pair", lambda: qvkfilters.spot_filter(RGB, 20, 1, centre=3)),
]


@pytest.mark.parametrize("exception, message, call", BAD_ARGUMENTS, ids=[b[1] for b in BAD_ARGUMENTS])
def test_bad_arguments_name_the_argument_and_what_it_accepts(exception, message, call):
    with pytest.raises(exception, match=message):
        call()
    assert qvkfilters._host.live_images() == 0


def test_options_are_keyword_only():
    with pytest.raises(TypeError):
        qvkfilters.gaussian_blur(RGB, 1, 5)
    with pytest.raises(TypeError):
        qvkfilters.spot_filter(RGB, 20, 1, (0, 0))


def test_memory_the_engine_cannot_have_is_a_memory_error():
    # Ten million taps: each tile image would need some 10^14 pixels.
    with pytest.raises(MemoryError, match="not enough memory for a .* working image"):
        qvkfilters.gaussian_blur(RGB, 2e6)
    assert qvkfilters._host.live_images() == 0


def test_numpy_scalars_and_zero_dimensional_arrays_are_numbers():
    image = sample_image(9, 8, 3, 8, seed=4)
    expected = qvkfilters.gaussian_blur(image, 2.0)
    for sigma in (np.float32(2), np.float64(2), np.array(2.0), np.array(2, dtype=np.int16)):
        np.testing.assert_array_equal(qvkfilters.gaussian_blur(image, sigma), expected)
    with pytest.raises(TypeError, match="sigma must be a real number, not ndarray"):
        qvkfilters.gaussian_blur(image, np.array([2.0]))


def test_the_package_says_its_version_and_what_its_error_means():
    assert qvkfilters.__version__.count(".") == 2
    assert "engine" in qvkfilters.FilterError.__doc__
