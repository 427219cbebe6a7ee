# loadSTL on generated closed tori: 1M triangles binary (normals right, and every tenth negated),
# 100k triangles ASCII.
vm_add_bench(stl_load_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stl_load.cpp LIBS vm_meshfile)
