# Asserts that LIBRARY exports exactly the engine's functions and needs nothing beyond the C and C++ runtimes.
set(expected
  # set-up
  _Z34QVKInitializeDefaultClientServicesP18CQVKClientServices

  # Gaussian blur
  _Z15QVKGaussianBlurP18CQVKClientServicesPvRK7QVKRectRS1_RS2_fib

  # spot filter
  _Z13QVKSpotFilterP18CQVKClientServicesPvRS1_iiddbd

)

execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ.\n  expected: ${expected}\n  exported: ${exported}")
endif()

execute_process(COMMAND readelf -d ${LIBRARY} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" name "${entry}")
  if(NOT name MATCHES "^(libstdc\\+\\+|libm|libgcc_s|libc|ld-linux.*|lib[a-z]*san)\\.so")
    message(FATAL_ERROR "unexpected runtime dependency: ${name}")
  endif()
endforeach()
if(NOT dynamic MATCHES "Library soname: \\[libqvkfilters\\.so\\.1\\]")
  message(FATAL_ERROR "SONAME is not libqvkfilters.so.1")
endif()
message(STATUS "exports: ${exported}")
