# Areas on the 200k-triangle grid: an area from a closed curve of 2,000 corners and its extraction
# as a surface, and the union and difference of two such areas; with VIEWMINT_ANCHORS the same grid
# clipped by the curve's prism with CGAL's Polygon_mesh_processing::clip (header-only, from
# scripts/bench-anchors, never in the product).
vm_add_bench(areas_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/areas.cpp
             LIBS vm_area vm_loops vm_objsubset)

if(VIEWMINT_ANCHORS)
  find_path(CGAL_CLIP_DIR CGAL/Polygon_mesh_processing/clip.h REQUIRED)
  find_library(VM_BENCH_CLIP_GMP gmp REQUIRED)
  find_library(VM_BENCH_CLIP_MPFR mpfr REQUIRED)
  vm_add_bench(areas_anchor
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/areas.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/areas_anchor.cpp
               LIBS vm_area vm_loops vm_objsubset ${VM_BENCH_CLIP_MPFR} ${VM_BENCH_CLIP_GMP})
  target_include_directories(areas_anchor SYSTEM PRIVATE ${CGAL_CLIP_DIR})
  target_compile_options(areas_anchor PRIVATE -frounding-math)
endif()
