# QVK_BUILD_PYTHON: the Python package, on by default where Debian's Python, NumPy and pybind11 are found.
# Debian's interpreter is preferred to any other first on PATH: the packages the module needs are its.
if(NOT DEFINED Python_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the Python package is built for")
endif()
find_package(Python 3.8 QUIET COMPONENTS Interpreter Development.Module)
set(QVK_PYTHON_FOUND OFF)
if(Python_FOUND)
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import numpy" RESULT_VARIABLE QVK_NUMPY_MISSING
    OUTPUT_QUIET ERROR_QUIET)
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 2.6 CONFIG QUIET)
  if(pybind11_FOUND AND NOT QVK_NUMPY_MISSING)
    set(QVK_PYTHON_FOUND ON)
  endif()
endif()
option(QVK_BUILD_PYTHON "Build the Python package qvkfilters (needs pybind11 and NumPy)" ${QVK_PYTHON_FOUND})
if(NOT QVK_PYTHON_FOUND)
  message(STATUS "Not building the Python package: Python 3 with its headers, NumPy or pybind11 not found")
endif()
if(QVK_BUILD_PYTHON AND NOT QVK_PYTHON_FOUND)
  message(FATAL_ERROR "QVK_BUILD_PYTHON needs Python 3 with its headers, NumPy and pybind11 "
    "(Debian: python3-dev python3-numpy pybind11-dev)")
endif()
