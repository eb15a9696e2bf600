# The stand-in installed the way a vendor install of HailoRT is laid out: the headers in
# include/hailo/, libhailort.so.4.19.0 with its link name in lib/, and the CMake package HailoRT
# (target HailoRT::libhailort) in lib/cmake/HailoRT/.
include(CMakePackageConfigHelpers)

set_target_properties(libhailort PROPERTIES OUTPUT_NAME hailort EXPORT_NAME libhailort)
add_library(HailoRT::libhailort ALIAS libhailort)
set(hailort_cmake_dir lib/cmake/HailoRT)
set(hailort_include_dir include)
target_include_directories(libhailort PUBLIC $<INSTALL_INTERFACE:${hailort_include_dir}>)
install(TARGETS libhailort EXPORT HailoRTTargets LIBRARY DESTINATION lib)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/hailo DESTINATION ${hailort_include_dir})
install(EXPORT HailoRTTargets NAMESPACE HailoRT:: DESTINATION ${hailort_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/HailoRTConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/HailoRTConfig.cmake
  INSTALL_DESTINATION ${hailort_cmake_dir}
  PATH_VARS hailort_include_dir)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/HailoRTConfigVersion.cmake
  COMPATIBILITY ExactVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/HailoRTConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/HailoRTConfigVersion.cmake
  DESTINATION ${hailort_cmake_dir})
