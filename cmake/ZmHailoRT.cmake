include_guard(GLOBAL)
# The accelerator runtime the plug-in links, reachable as the target zm_hailort: the installed
# vendor runtime with -DZM_USE_INSTALLED_HAILORT=ON, else the stand-in built in platform/hailort
# (which then also provides its extras, hailort_sim_control).
if(ZM_USE_INSTALLED_HAILORT)
  find_package(HailoRT 4.19.0 EXACT REQUIRED GLOBAL)
  add_library(zm_hailort ALIAS HailoRT::libhailort)
else()
  add_subdirectory(platform/hailort)
endif()
