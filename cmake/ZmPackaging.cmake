include_guard(GLOBAL)
# `cpack` in the build tree writes two Debian packages from the install components: the runtime
# package and the development package (names in ZmInstall.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zm-hailo-runtime-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Zelmora)
set(CPACK_PACKAGE_CONTACT "Zelmora developers <dev@zelmora.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Reproducible: cpack stamps the packages' files with SOURCE_DATE_EPOCH, which is the source's
# date (ZmInstall.cmake) unless the caller set one.
file(WRITE ${PROJECT_BINARY_DIR}/ZmCPackProject.cmake
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${zm_source_epoch})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/ZmCPackProject.cmake)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

if(ZM_USE_INSTALLED_HAILORT)
  set(zm_deb_runtime_note "Built against the vendor runtime HailoRT 4.19.0.")
  set(zm_deb_other_flavour "-sim")
else()
  set(zm_deb_runtime_note "Built against the project's HailoRT stand-in (libhailort_sim), which simulates
devices and models; it does not drive Hailo hardware.")
  set(zm_deb_other_flavour "")
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZM_DEB_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "Hailo runtime-agent plug-in for the Zelmora inference host
The plug-in the Zelmora inference host loads to run compiled models on Hailo
accelerators, and zm-host, which drives it from a terminal.
${zm_deb_runtime_note}")
# Both flavours install the same files, so one replaces the other instead of sitting beside it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONFLICTS zm-hailo-runtime-agent${zm_deb_other_flavour})
# The libraries sit in the plug-in directory, which the loader does not search: no shlibs file,
# no ldconfig, and the package is named after the program rather than a library's SONAME.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZM_DEB_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Hailo runtime-agent plug-in for the Zelmora inference host (development files)
Headers and the CMake package ZmHailoRuntimeAgent for hosts that link the
plug-in or load it with dlopen.
${zm_deb_runtime_note}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${ZM_DEB_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}), nlohmann-json3-dev (>= 3.11)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_CONFLICTS zm-hailo-runtime-agent${zm_deb_other_flavour}-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
if(ZM_USE_INSTALLED_HAILORT)
  # The vendor's runtime package; dpkg-shlibdeps names it too where the vendor ships shlibs.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "hailort (= 4.19.0)")
endif()
include(CPack)
