# loadOBJ on a generated 1M-triangle OBJ and on capsule.obj; with VIEWMINT_ANCHORS the same files
# through tinyobjloader's LoadObj (from scripts/bench-anchors, never in the product).
vm_add_bench(obj_load_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/obj_load.cpp LIBS vm_meshfile)
target_compile_definitions(obj_load_bench PRIVATE VIEWMINT_REALDATA_DIR="${VIEWMINT_REALDATA_DIR}")

if(VIEWMINT_ANCHORS)
  find_package(tinyobjloader REQUIRED)
  vm_add_bench(obj_load_anchor
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/obj_load.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/obj_load_anchor.cpp
               LIBS vm_meshfile tinyobjloader::tinyobjloader_double)
  target_compile_definitions(obj_load_anchor PRIVATE
    VIEWMINT_REALDATA_DIR="${VIEWMINT_REALDATA_DIR}")
endif()
