include_guard(GLOBAL)
# Install rules in two components, as Debian splits a library: `runtime` (the plug-in, in a
# stand-in build the stand-in beside it, zm-host and the examples) and `development` (the headers
# and the CMake package ZmHailoRuntimeAgent, whose targets are exported under ZM::).
include(CMakePackageConfigHelpers)

set(ZM_PACKAGE_NAME ZmHailoRuntimeAgent)
set(ZM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/${ZM_PACKAGE_NAME})
set(ZM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zm)

# The Debian package names; a stand-in build says so in its names, so that its packages are
# never taken for the ones built against the vendor runtime.
if(ZM_USE_INSTALLED_HAILORT)
  set(zm_deb_flavour "")
else()
  set(zm_deb_flavour "-sim")
endif()
set(ZM_DEB_RUNTIME_PACKAGE zm-hailo-runtime-agent${zm_deb_flavour})
set(ZM_DEB_DEVELOPMENT_PACKAGE zm-hailo-runtime-agent${zm_deb_flavour}-dev)

# The headers are the targets' file sets (interface/, runtime_plugins/hailo/include/).
install(TARGETS hailo_runtime_agent zm_interface hailo_runtime_agent_headers
  EXPORT ZmHailoRuntimeAgentTargets
  LIBRARY DESTINATION ${ZM_INSTALL_PLUGINDIR} COMPONENT runtime
  FILE_SET HEADERS DESTINATION ${ZM_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS zm-host EXPORT ZmHailoRuntimeAgentTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zm-host/examples
  COMPONENT runtime PATTERN ".*" EXCLUDE)

if(ZM_USE_INSTALLED_HAILORT)
  # The installed plug-in carries no run path into the prefix it was built against: the vendor's
  # package puts the runtime where the loader looks, and a runtime elsewhere is the machine's
  # to make known (ld.so.conf, LD_LIBRARY_PATH). A host that links the plug-in needs HailoRT's
  # CMake package too, to link against the library the plug-in needs; the package
  # configuration says so when it finds none.
  set(ZM_CONFIG_RUNTIME_DEPENDENCY [[
find_package(HailoRT 4.19.0 EXACT QUIET)
if(NOT HailoRT_FOUND)
  set(ZmHailoRuntimeAgent_FOUND FALSE)
  set(ZmHailoRuntimeAgent_NOT_FOUND_MESSAGE "the plug-in was built against HailoRT 4.19.0, \
whose CMake package (HailoRTConfig.cmake) was not found: install the vendor's hailort package, \
or add the prefix HailoRT is installed in to CMAKE_PREFIX_PATH")
  return()
endif()]])
  # dpkg-shlibdeps finds the runtime where the build found it, without a run path.
  get_target_property(zm_hailort_location HailoRT::libhailort LOCATION)
  get_filename_component(zm_hailort_dir "${zm_hailort_location}" DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zm_hailort_dir})
else()
  # Its own name keeps it from shadowing a vendor runtime, so it sits beside the plug-in, which
  # finds it there also when installed outside the loader's directories.
  set_target_properties(hailo_runtime_agent PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS hailort_sim EXPORT ZmHailoRuntimeAgentTargets
    LIBRARY DESTINATION ${ZM_INSTALL_PLUGINDIR} COMPONENT runtime NAMELINK_SKIP)
  set(ZM_CONFIG_RUNTIME_DEPENDENCY "")
endif()

install(EXPORT ZmHailoRuntimeAgentTargets NAMESPACE ZM:: DESTINATION ${ZM_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZmHailoRuntimeAgentConfig.cmake.in
  ${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}Config.cmake
  INSTALL_DESTINATION ${ZM_INSTALL_CMAKEDIR}
  PATH_VARS ZM_INSTALL_PLUGINDIR)
# The same for hosts built without CMake; relocatable, like the CMake package.
file(RELATIVE_PATH zm_pc_prefix_from_pcfiledir /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" zm_pc_prefix_from_pcfiledir "${zm_pc_prefix_from_pcfiledir}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zm-hailo-runtime-agent.pc.in
  ${PROJECT_BINARY_DIR}/zm-hailo-runtime-agent.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zm-hailo-runtime-agent.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

write_basic_package_version_file(${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}Config.cmake
    ${PROJECT_BINARY_DIR}/${ZM_PACKAGE_NAME}ConfigVersion.cmake
  DESTINATION ${ZM_INSTALL_CMAKEDIR} COMPONENT development)

# The date of the source, not of the build, so that two builds of one commit give the same
# packages: SOURCE_DATE_EPOCH when set, else the last commit's date, else the top CMakeLists.txt's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zm_source_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE zm_source_epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE zm_git_result
    ERROR_QUIET)
  if(NOT zm_git_result EQUAL 0 OR zm_source_epoch STREQUAL "")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt zm_source_epoch "%s" UTC)
  endif()
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set, and only then.
set(zm_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${zm_source_epoch})
string(TIMESTAMP zm_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP zm_source_day "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${zm_saved_epoch}")

# Each package documents itself in share/doc/<package>: the copyright and the changelog.
foreach(component runtime development)
  string(TOUPPER ${component} component_upper)
  set(ZM_DEB_PACKAGE ${ZM_DEB_${component_upper}_PACKAGE})
  set(doc_dir ${PROJECT_BINARY_DIR}/deb-doc/${ZM_DEB_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${doc_dir}/changelog @ONLY)
  execute_process(COMMAND gzip -9nf ${doc_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${doc_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZM_DEB_PACKAGE} COMPONENT ${component})
endforeach()

# zm-host's manual page, written from its own help when it is built. Sanitizer builds, whose
# zm-host needs the sanitizer's environment to run, install none.
if(ZM_SANITIZER STREQUAL "")
  set(zm_man_page ${PROJECT_BINARY_DIR}/man/zm-host.1.gz)
  add_custom_command(OUTPUT ${zm_man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DZM_HOST=$<TARGET_FILE:zm-host> -DOUTPUT=${zm_man_page}
            -DVERSION=${PROJECT_VERSION} -DDATE=${zm_source_day} -P ${CMAKE_CURRENT_LIST_DIR}/ZmManPage.cmake
    DEPENDS zm-host ${CMAKE_CURRENT_LIST_DIR}/ZmManPage.cmake
    COMMENT "Writing zm-host's manual page from its help")
  add_custom_target(zm_host_man_page ALL DEPENDS ${zm_man_page})
  install(FILES ${zm_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)

  # Its bash completion, likewise from its help, where bash-completion looks for it by name.
  set(zm_completion ${PROJECT_BINARY_DIR}/completion/zm-host)
  add_custom_command(OUTPUT ${zm_completion}
    COMMAND ${CMAKE_COMMAND} -DZM_HOST=$<TARGET_FILE:zm-host> -DOUTPUT=${zm_completion}
            -P ${CMAKE_CURRENT_LIST_DIR}/ZmBashCompletion.cmake
    DEPENDS zm-host ${CMAKE_CURRENT_LIST_DIR}/ZmBashCompletion.cmake
    COMMENT "Writing zm-host's bash completion from its help")
  add_custom_target(zm_host_completion ALL DEPENDS ${zm_completion})
  install(FILES ${zm_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT runtime)
endif()
