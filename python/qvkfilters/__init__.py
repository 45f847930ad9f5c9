"""qvkfilters: the QVK filters engine on NumPy arrays (and on Dask arrays in qvkfilters.dask).

    gaussian_blur(image, sigma, ...)             exact, alpha-weighted Gaussian blur, 8 and 16 bits
    spot_filter(image, spot_size, sharpness, ...) radial spot effect

Both release the interpreter lock while the engine runs; Ctrl-C cancels a running call.
"""

from ._host import FilterError
from ._library import library_path
from ._paths import VERSION as __version__
from .filters import BlurResult, Rect, gaussian_blur, spot_filter

FilterError.__doc__ = ("The engine refused or failed a call that its arguments did not explain (it answered false), "
                       "or an input the host could not hand over.")

__all__ = ["gaussian_blur", "spot_filter", "BlurResult", "Rect", "FilterError", "library_path", "__version__"]
