"""Runs the package's tests as the build's test suite does: pytest on this folder. No test collected (pytest's
status 5) fails the run, since it means the suite went missing rather than that it passed."""

import os
import sys

import pytest



def main():
    here = os.path.dirname(os.path.abspath(__file__))
    status = pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:], here])
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("no Python tests were collected", file=sys.stderr)
        return 1
    return int(status)


# The cluster's worker processes import this file again as their main module: they must not run the suite.
if __name__ == "__main__":
    sys.exit(main())
