# findEdgeCrossings and resolveCrossings on two wavy curves on the 1M-triangle grid; with
# VIEWMINT_ANCHORS the same segments through CGAL's compute_intersection_points (from
# scripts/bench-anchors, never in the product).
vm_add_bench(loop_crossings_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/loop_crossings.cpp
             LIBS vm_loops vm_objsubset)

if(VIEWMINT_ANCHORS)
  # Header-only CGAL, found without find_package(CGAL) (see hole_filling.cmake).
  find_path(CGAL_SWEEP_DIR CGAL/Sweep_line_2_algorithms.h REQUIRED)
  vm_add_bench(loop_crossings_anchor
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/loop_crossings.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/loop_crossings_anchor.cpp
               LIBS vm_loops vm_objsubset gmp mpfr)
  target_include_directories(loop_crossings_anchor SYSTEM PRIVATE ${CGAL_SWEEP_DIR})
  target_compile_options(loop_crossings_anchor PRIVATE -frounding-math)
endif()
