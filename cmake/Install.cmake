# Installs the header, the library with its SONAME link, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS qvkfilters EXPORT QVKFiltersTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QVK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QVKFilters)
install(EXPORT QVKFiltersTargets NAMESPACE QVKFilters:: DESTINATION ${QVK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QVKFiltersConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QVKFiltersConfig.cmake INSTALL_DESTINATION ${QVK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QVKFiltersConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QVKFiltersConfig.cmake ${PROJECT_BINARY_DIR}/QVKFiltersConfigVersion.cmake
  DESTINATION ${QVK_CMAKE_DIR})

# The prefix is found relative to the .pc file, so the tree works wherever `cmake --install --prefix` put it.
file(RELATIVE_PATH QVK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvkfilters.pc.in ${PROJECT_BINARY_DIR}/qvkfilters.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvkfilters.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
