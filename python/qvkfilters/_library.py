"""Finding and loading the engine, libqvkfilters.so.1, once per process."""

import os
import threading

from . import _host

_lock = threading.Lock()
_engine = None

LIBRARY_NAME = "libqvkfilters.so.1"


def _candidates():
    # QVKFILTERS_LIBRARY names a build of the engine explicitly; otherwise the one this package was built
    # or installed with, and last the dynamic loader's search path.
    named = os.environ.get("QVKFILTERS_LIBRARY")
    if named:
        return [named]
    try:
        from ._paths import LIBRARY_CANDIDATES
    except ImportError:
        LIBRARY_CANDIDATES = []
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.normpath(os.path.join(here, path)) for path in LIBRARY_CANDIDATES]
    return [path for path in found if os.path.exists(path)] + [LIBRARY_NAME]


def engine():
    """The loaded engine; raises OSError when no usable library is found."""
    global _engine
    with _lock:
        if _engine is None:
            path = _candidates()[0]
            try:
                _engine = _host.Engine(path)
            except RuntimeError as error:
                raise OSError(f"{error} (set QVKFILTERS_LIBRARY to the path of libqvkfilters.so.1)") from None
        return _engine


def library_path():
    """The file the engine was loaded from."""
    return engine().path
