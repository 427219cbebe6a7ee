# An area of many base triangles, each holding an outline and holes of its own, loaded from a TOM
# file at a quarter, half and all of a grid's size (and the file itself, for bench/fill_grid.sh).
vm_add_bench(fill_grid OWN_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fill_grid.cpp
             LIBS vm_surfaceloader)
target_include_directories(fill_grid PRIVATE ${CMAKE_SOURCE_DIR}/tests/area)
