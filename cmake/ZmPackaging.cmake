include_guard(GLOBAL)
# Install rules and the .deb: the plug-in, the headers a host compiles against, zm-host, the
# runtime stand-in (when built with it) and a CMake package configuration for find_package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZM_PACKAGE_NAME ZmHailoRuntimeAgent)
set(ZM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${ZM_PACKAGE_NAME})
set(ZM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zm)
# The stand-in gets a directory of its own, so that it never shadows an installed vendor runtime
# for other programs; the plug-in finds it through its run path.
set(ZM_INSTALL_SIM_LIBDIR ${CMAKE_INSTALL_LIBDIR}/zm-hailort-sim)

install(FILES
    ${PROJECT_SOURCE_DIR}/interface/zm_basic_tensor.h
    ${PROJECT_SOURCE_DIR}/interface/zm_runtime_agent_if.h
    ${PROJECT_SOURCE_DIR}/interface/zm_export.h
    ${PROJECT_BINARY_DIR}/interface/include/zm_version.h
    ${PROJECT_SOURCE_DIR}/runtime_plugins/hailo/hailo_runtime_agent.h
  DESTINATION ${ZM_INSTALL_INCLUDEDIR})
install(TARGETS hailo_runtime_agent LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zm-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zm-host/examples
  PATTERN ".*" EXCLUDE)

if(ZM_USE_INSTALLED_HAILORT)
  # The vendor runtime usually sits in a system directory; elsewhere its directory is kept.
  set_target_properties(hailo_runtime_agent PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
  set(zm_config_runtime [=[
find_dependency(HailoRT 4.19.0 EXACT)
set(_zm_runtime_target HailoRT::libhailort)
]=])
else()
  get_target_property(zm_hailort_sim_target HailoRT::libhailort ALIASED_TARGET)
  install(TARGETS ${zm_hailort_sim_target} LIBRARY DESTINATION ${ZM_INSTALL_SIM_LIBDIR} NAMELINK_SKIP)
  file(RELATIVE_PATH zm_sim_from_plugin /${CMAKE_INSTALL_LIBDIR} /${ZM_INSTALL_SIM_LIBDIR})
  set_target_properties(hailo_runtime_agent PROPERTIES INSTALL_RPATH "$ORIGIN/${zm_sim_from_plugin}")
  set(zm_config_runtime "
if(NOT TARGET ZM::hailort_sim)
  add_library(ZM::hailort_sim SHARED IMPORTED)
  set_target_properties(ZM::hailort_sim PROPERTIES
    IMPORTED_LOCATION \"\${_zm_prefix}/${ZM_INSTALL_SIM_LIBDIR}/libhailort.so.4.19.0\"
    IMPORTED_SONAME libhailort.so.4.19.0)
endif()
set(_zm_runtime_target ZM::hailort_sim)
")
endif()

file(RELATIVE_PATH zm_prefix_from_config /${ZM_INSTALL_CMAKEDIR} /)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}Config.cmake @ONLY CONTENT [=[
# Package configuration of the Hailo runtime-agent plug-in.
#   ZM::interface            the headers shared with the host (tensor record, agent interface)
#   ZM::hailo_runtime_agent  the plug-in, for code that links it; it also brings the headers
#   ZM::zm-host              the host program
#   ZM_HAILO_RUNTIME_AGENT_PLUGIN  the plug-in's path, for hosts that load it with dlopen
include(CMakeFindDependencyMacro)
find_dependency(nlohmann_json 3.11)
get_filename_component(_zm_prefix "${CMAKE_CURRENT_LIST_DIR}/@zm_prefix_from_config@" ABSOLUTE)
@zm_config_runtime@
if(NOT TARGET ZM::hailo_runtime_agent)
  add_library(ZM::interface INTERFACE IMPORTED)
  set_target_properties(ZM::interface PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_zm_prefix}/@ZM_INSTALL_INCLUDEDIR@"
    INTERFACE_LINK_LIBRARIES nlohmann_json::nlohmann_json)
  add_library(ZM::hailo_runtime_agent SHARED IMPORTED)
  set_target_properties(ZM::hailo_runtime_agent PROPERTIES
    IMPORTED_LOCATION "${_zm_prefix}/@CMAKE_INSTALL_LIBDIR@/libhailo_runtime_agent.so"
    IMPORTED_SONAME libhailo_runtime_agent.so
    IMPORTED_LINK_DEPENDENT_LIBRARIES ${_zm_runtime_target}
    INTERFACE_LINK_LIBRARIES ZM::interface)
  add_executable(ZM::zm-host IMPORTED)
  set_target_properties(ZM::zm-host PROPERTIES IMPORTED_LOCATION "${_zm_prefix}/@CMAKE_INSTALL_BINDIR@/zm-host")
endif()
set(ZM_HAILO_RUNTIME_AGENT_PLUGIN "${_zm_prefix}/@CMAKE_INSTALL_LIBDIR@/libhailo_runtime_agent.so")
unset(_zm_runtime_target)
unset(_zm_prefix)
]=])
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}Config.cmake
    ${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${ZM_INSTALL_CMAKEDIR})

# `cpack` in the build tree writes the .deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zm-hailo-runtime-agent)
set(CPACK_PACKAGE_VENDOR Zelmora)
set(CPACK_PACKAGE_CONTACT "Zelmora developers <dev@zelmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hailo runtime-agent plug-in for the Zelmora inference host, with zm-host")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, nlohmann-json3-dev (>= 3.11)")
if(ZM_USE_INSTALLED_HAILORT)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", hailort (= 4.19.0)")
endif()
include(CPack)
