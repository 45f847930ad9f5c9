"""The package gives the command-line tool's bytes on the same pixels: every colour model, 8 and 16 bits,
alpha and separate masks, grow, region, both filters."""

import numpy as np
import pytest

import qvkfilters
from conftest import sample_image, with_faint_alpha
import tiff_files

# (colour, bits, alpha channel): every model the engine has, with and without alpha where a file holds it.
KINDS = [("gray", 8, False), ("gray", 8, True), ("rgb", 8, False), ("rgb", 8, True), ("lab", 8, False),
         ("lab", 8, True), ("cmyk", 8, False), ("gray", 16, False), ("gray", 16, True), ("rgb", 16, False),
         ("rgb", 16, True), ("cmyk", 16, False)]

# (name, tool options, package keywords); each blur also runs on odd-sized images over several tiles.
BLURS = [
    ("plain", ["--sigma", 1.7], dict(sigma=1.7)),
    ("grow", ["--sigma", 2, "--grow"], dict(sigma=2, grow=True)),
    ("region", ["--sigma", 3, "--region", "5,-4,20,19"], dict(sigma=3, region=(5, -4, 20, 19))),
    ("even kernel, no renormalising, small tiles",
     ["--sigma", 2.5, "--kernel-size", 6, "--no-edge-renormalise", "--tile", "7x5"],
     dict(sigma=2.5, kernel_size=6, edge_renormalise=False, tile=(7, 5))),
]

SPOTS = [
    ("darkened", ["--spot-size", 30, "--sharpness", 2, "--darkening", 40], dict(darkening=40)),
    ("lightened off centre", ["--spot-size", 20, "--sharpness", 1.5, "--darkening", -60, "--centre", "3,50"],
     dict(darkening=-60, centre=(3, 50))),
    ("no brightness", ["--spot-size", 25, "--sharpness", 3], dict()),
]


def _file_image(colour, bits, alpha, seed):
    channels = {"gray": 1, "rgb": 3, "lab": 3, "cmyk": 4}[colour] + alpha
    return sample_image(41, 33, channels, bits, seed=seed)


def _keywords(colour, alpha):
    return dict(colour=colour, alpha="last" if alpha else "none")


def _check_blur_against_the_tool(tmp_path, cli, image, colour, alpha, options, keywords):
    """Blurs `image` with the tool and the package, checks they give the same bytes and returns the package's
    image."""
    tiff_files.write(tmp_path / "in.tif", image, colour, alpha)
    cli("blur", tmp_path / "in.tif", tmp_path / "out.tif", *options)
    expected = tiff_files.read(tmp_path / "out.tif", colour)

    keywords = dict(keywords)
    sigma = keywords.pop("sigma")
    got = qvkfilters.gaussian_blur(image, sigma, **keywords, **_keywords(colour, alpha))
    if "grow" in keywords or "region" in keywords:
        got = got.image
    np.testing.assert_array_equal(got, expected)
    return got


@pytest.mark.parametrize("colour, bits, alpha", KINDS)
@pytest.mark.parametrize("name, options, keywords", BLURS, ids=[b[0] for b in BLURS])
def test_blur_matches_the_tool(tmp_path, cli, colour, bits, alpha, name, options, keywords):
    image = _file_image(colour, bits, alpha, seed=bits + len(name))
    _check_blur_against_the_tool(tmp_path, cli, image, colour, alpha, options, keywords)


@pytest.mark.parametrize("colour", ["gray", "rgb"])
@pytest.mark.parametrize("name, options, keywords", BLURS, ids=[b[0] for b in BLURS])
def test_faint_16_bit_alpha_keeps_its_colour_as_the_tool_does(tmp_path, cli, colour, name, options, keywords):
    image = with_faint_alpha(_file_image(colour, 16, True, seed=5), seed=6)
    got = _check_blur_against_the_tool(tmp_path, cli, image, colour, True, options, keywords)
    # The case is met: pixels the 8-bit weights blur to 0 but the 16-bit alpha shows, coloured.
    alpha = image[..., -1].astype(np.uint32)
    weights = np.where(alpha == 0, 0, np.maximum(1, (alpha * 255 + 32767) // 65535)).astype(np.uint8)
    keywords = dict(keywords)
    sigma = keywords.pop("sigma")
    weighted = qvkfilters.gaussian_blur(image[..., :-1], sigma, **keywords, mask=weights, alpha="none",
                                        colour=colour)
    shown = (weighted.mask == 0) & (got[..., -1] != 0)
    assert shown.any() and got[..., :-1][shown].any()


def _tool_blur_under_mask(tmp_path, cli, image, mask, colour, name):
    """The tool's blur (sigma 2.2, grown) of `image` with `mask` as its alpha: the file holds the mask in the
    image's bits (for CMYK a fifth channel, which no array layout has)."""
    scale = 257 if image.dtype == np.uint16 else 1
    with_alpha = np.dstack([image, mask.astype(image.dtype) * scale])
    tiff_files.write(tmp_path / f"{name}.tif", with_alpha, colour, True)
    cli("blur", tmp_path / f"{name}.tif", tmp_path / f"{name}-out.tif", "--sigma", 2.2, "--grow")
    return tiff_files.read(tmp_path / f"{name}-out.tif", colour)


@pytest.mark.parametrize("colour, bits", [("gray", 8), ("rgb", 8), ("lab", 8), ("cmyk", 8), ("rgb", 16)])
def test_separate_mask_is_the_tools_alpha(tmp_path, cli, colour, bits):
    channels = {"gray": 1, "rgb": 3, "lab": 3, "cmyk": 4}[colour]
    image = sample_image(29, 38, channels, bits, seed=3)
    mask = sample_image(29, 38, 2, 8, seed=4)[..., 1]
    expected = _tool_blur_under_mask(tmp_path, cli, image, mask, colour, "in")

    result = qvkfilters.gaussian_blur(image if channels > 1 else image[..., 0], 2.2, mask=mask, grow=True,
                                      colour=colour)
    got = result.image if channels > 1 else result.image[..., None]
    assert result.rect == qvkfilters.Rect(-6, -6, 38 + 12, 29 + 12)
    if bits == 8:
        np.testing.assert_array_equal(got, expected[..., :channels])
        np.testing.assert_array_equal(result.mask, expected[..., channels])
        return
    # A 16-bit file's alpha is 16 bits, blurred on its own: where the 8-bit mask blurs to 0 it may still show
    # a pixel, in the unweighted colour. The 8-bit mask says that pixel is transparent, and the package leaves
    # it black; everywhere else the colour is the tool's. The mask is the one the tool gives an 8-bit file.
    unweighted = (result.mask == 0) & (expected[..., channels] != 0)
    np.testing.assert_array_equal(got, np.where(unweighted[..., None], 0, expected[..., :channels]))
    eight_bits = _tool_blur_under_mask(tmp_path, cli, (image >> 8).astype(np.uint8), mask, colour, "in8")
    np.testing.assert_array_equal(result.mask, eight_bits[..., channels])


@pytest.mark.parametrize("colour, bits, alpha", KINDS)
@pytest.mark.parametrize("name, options, keywords", SPOTS, ids=[s[0] for s in SPOTS])
def test_spot_filter_matches_the_tool(tmp_path, cli, colour, bits, alpha, name, options, keywords):
    image = _file_image(colour, bits, alpha, seed=7)
    tiff_files.write(tmp_path / "in.tif", image, colour, alpha)
    cli("spot", tmp_path / "in.tif", tmp_path / "out.tif", *options)
    expected = tiff_files.read(tmp_path / "out.tif", colour)
    spot_size, sharpness = options[1], options[3]
    got = qvkfilters.spot_filter(image, spot_size, sharpness, colour=colour, **keywords)
    if alpha:
        np.testing.assert_array_equal(got[..., -1], image[..., -1])
    np.testing.assert_array_equal(got, expected)
