"""The package gives the command-line tool's bytes on the same pixels: every colour model, 8 and 16 bits,
alpha and separate masks, grow, region, both filters."""

import numpy as np
import pytest

import qvkfilters
from conftest import sample_image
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


@pytest.mark.parametrize("colour, bits, alpha", KINDS)
@pytest.mark.parametrize("name, options, keywords", BLURS, ids=[b[0] for b in BLURS])
def test_blur_matches_the_tool(tmp_path, cli, colour, bits, alpha, name, options, keywords):
    image = _file_image(colour, bits, alpha, seed=bits + len(name))
    tiff_files.write(tmp_path / "in.tif", image, colour, alpha)
    cli("blur", tmp_path / "in.tif", tmp_path / "out.tif", *options)
    expected = tiff_files.read(tmp_path / "out.tif", colour)

    keywords = dict(keywords)
    sigma = keywords.pop("sigma")
    got = qvkfilters.gaussian_blur(image, sigma, **keywords, **_keywords(colour, alpha))
    if "grow" in keywords or "region" in keywords:
        got = got.image
    if "region" in keywords and alpha and bits == 16:
        # The tool keeps only 8 bits of alpha, also outside the region; the package keeps those pixels as
        # they were, so only the region is compared there.
        x, y = 5, 0
        np.testing.assert_array_equal(got[y:15, x:25], expected[y:15, x:25])
        np.testing.assert_array_equal(np.delete(got, np.s_[x:25], axis=1), np.delete(image, np.s_[x:25], axis=1))
        return
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("colour, bits", [("gray", 8), ("rgb", 8), ("lab", 8), ("cmyk", 8), ("rgb", 16)])
def test_separate_mask_is_the_tools_alpha(tmp_path, cli, colour, bits):
    channels = {"gray": 1, "rgb": 3, "lab": 3, "cmyk": 4}[colour]
    image = sample_image(29, 38, channels, bits, seed=3)
    mask = sample_image(29, 38, 2, 8, seed=4)[..., 1]
    # The file holds the mask as its alpha (for CMYK a fifth channel, which no array layout has).
    with_alpha = np.dstack([image, mask.astype(image.dtype) * (257 if bits == 16 else 1)])
    tiff_files.write(tmp_path / "in.tif", with_alpha, colour, True)
    cli("blur", tmp_path / "in.tif", tmp_path / "out.tif", "--sigma", 2.2, "--grow")
    expected = tiff_files.read(tmp_path / "out.tif", colour)

    result = qvkfilters.gaussian_blur(image if channels > 1 else image[..., 0], 2.2, mask=mask, grow=True,
                                      colour=colour)
    got = result.image if channels > 1 else result.image[..., None]
    np.testing.assert_array_equal(got, expected[..., :channels])
    scale = 257 if bits == 16 else 1
    np.testing.assert_array_equal(result.mask.astype(np.uint32) * scale, expected[..., channels])
    assert result.rect == qvkfilters.Rect(-6, -6, 38 + 12, 29 + 12)


@pytest.mark.parametrize("colour, bits, alpha", KINDS)
@pytest.mark.parametrize("name, options, keywords", SPOTS, ids=[s[0] for s in SPOTS])
def test_spot_filter_matches_the_tool(tmp_path, cli, colour, bits, alpha, name, options, keywords):
    image = _file_image(colour, bits, alpha, seed=7)
    tiff_files.write(tmp_path / "in.tif", image, colour, alpha)
    cli("spot", tmp_path / "in.tif", tmp_path / "out.tif", *options)
    expected = tiff_files.read(tmp_path / "out.tif", colour)
    spot_size, sharpness = options[1], options[3]
    got = qvkfilters.spot_filter(image, spot_size, sharpness, colour=colour, **keywords)
    if alpha and bits == 16:
        # The tool keeps 8 bits of alpha; the package passes the alpha through untouched.
        np.testing.assert_array_equal(got[..., :-1], expected[..., :-1])
        np.testing.assert_array_equal(got[..., -1], image[..., -1])
        return
    np.testing.assert_array_equal(got, expected)
