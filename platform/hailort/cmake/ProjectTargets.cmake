# The stand-in as this project uses it: the runtime the plug-in links (zm_hailort), and the
# stand-in's extras for tests, benchmarks and tools.
set_target_properties(hailort_sim PROPERTIES EXPORT_NAME hailort_sim)
add_library(ZM::hailort_sim ALIAS hailort_sim)
add_library(zm_hailort ALIAS hailort_sim)

add_library(hailort_sim_control INTERFACE)
target_include_directories(hailort_sim_control INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/control/include)
target_link_libraries(hailort_sim_control INTERFACE hailort_sim)
