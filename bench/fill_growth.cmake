# How the fill of an area grows with crowded corners (in a line on a side, holes with a corner on
# it, holes meeting at one point), each size against CGAL's constrained Delaunay triangulation of
# the same polygon in the same run (header-only CGAL, a bench-only anchor).
find_path(VM_GROWTH_CGAL CGAL/Constrained_Delaunay_triangulation_2.h REQUIRED)
find_library(VM_GROWTH_GMP gmp REQUIRED)
find_library(VM_GROWTH_MPFR mpfr REQUIRED)
vm_add_bench(fill_growth OWN_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fill_growth.cpp
             LIBS vm_area ${VM_GROWTH_MPFR} ${VM_GROWTH_GMP})
target_include_directories(fill_growth PRIVATE ${CMAKE_SOURCE_DIR}/tests/area)
target_include_directories(fill_growth SYSTEM PRIVATE ${VM_GROWTH_CGAL})
