# Installs the build into PREFIX and runs the installed package from outside the source and build trees.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()
set(ENV{PYTHONPATH} ${PREFIX}/${PACKAGE_DIR})
unset(ENV{QVKFILTERS_LIBRARY})
execute_process(COMMAND ${PYTHON} -c [=[
import os, sys
import numpy as np
import qvkfilters, qvkfilters.dask
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(qvkfilters.__file__).startswith(prefix), qvkfilters.__file__
assert os.path.realpath(qvkfilters.library_path()).startswith(prefix), qvkfilters.library_path()
image = np.zeros((9, 9, 4), np.uint8)
image[4, 4] = 255
out = qvkfilters.gaussian_blur(image, 1.0)
assert out.shape == image.shape and out[4, 4, 3] > 0 and (out[..., :3][out[..., 3] > 0] == 255).all()
print("installed package OK:", qvkfilters.library_path())
]=] ${PREFIX} WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the installed package does not work")
endif()
