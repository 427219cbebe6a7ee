# Areas filled as a load fills them over many seeds and larger loop sets than the tests take,
# each checked against exact arithmetic (tests/area/FillReference.h; CGAL's exact rationals, a
# test-only oracle): a benchmark-style sweep that prints what it filled and how long it took.
find_path(VM_SWEEP_CGAL CGAL/Exact_rational.h REQUIRED)
find_library(VM_SWEEP_GMP gmp REQUIRED)
find_library(VM_SWEEP_MPFR mpfr REQUIRED)
vm_add_bench(area_fill_sweep OWN_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/area_fill_sweep.cpp
             LIBS vm_area ${VM_SWEEP_MPFR} ${VM_SWEEP_GMP})
target_include_directories(area_fill_sweep PRIVATE ${CMAKE_SOURCE_DIR}/tests/area)
target_include_directories(area_fill_sweep SYSTEM PRIVATE ${VM_SWEEP_CGAL})
