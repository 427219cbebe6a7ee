# Surface fragments of the 1M-triangle grid cut along a curve crossing about 20k triangles, and
# unpacking its packed loop set; with VIEWMINT_ANCHORS the same pieces triangulated by CGAL's
# Constrained_Delaunay_triangulation_2 (from scripts/bench-anchors, never in the product).
vm_add_bench(fragments_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fragments.cpp
             LIBS vm_area vm_loops vm_objsubset)

if(VIEWMINT_ANCHORS)
  # Header-only with the inexact-constructions kernel; find_package(CGAL) is avoided because its
  # module path would shadow ours.
  find_path(CGAL_CDT_DIR CGAL/Constrained_Delaunay_triangulation_2.h REQUIRED)
  find_library(VM_BENCH_GMP gmp REQUIRED)
  vm_add_bench(fragments_anchor
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fragments.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/fragments_anchor.cpp
               LIBS vm_area vm_loops vm_objsubset ${VM_BENCH_GMP})
  target_include_directories(fragments_anchor SYSTEM PRIVATE ${CGAL_CDT_DIR})
endif()
