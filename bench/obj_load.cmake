# loadOBJ on a generated 1M-triangle OBJ and on capsule.obj; with VIEWMINT_ANCHORS the same files
# through tinyobjloader's LoadObj (from scripts/bench-anchors, never in the product), alone and
# followed by TurboJPEG's decode of the textures.
vm_add_bench(obj_load_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/obj_load.cpp LIBS vm_meshfile)
target_include_directories(obj_load_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(obj_load_bench PRIVATE VIEWMINT_REALDATA_DIR="${VIEWMINT_REALDATA_DIR}")

if(VIEWMINT_ANCHORS)
  find_package(tinyobjloader REQUIRED)
  vm_add_bench(obj_load_anchor
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/obj_load.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/obj_load_anchor.cpp
               LIBS vm_meshfile tinyobjloader::tinyobjloader_double)
  find_path(VM_TURBOJPEG_INCLUDE turbojpeg.h REQUIRED)
  find_library(VM_TURBOJPEG_LIBRARY turbojpeg REQUIRED)
  target_link_libraries(obj_load_anchor PRIVATE ${VM_TURBOJPEG_LIBRARY})
  target_include_directories(obj_load_anchor SYSTEM PRIVATE ${VM_TURBOJPEG_INCLUDE})
  target_include_directories(obj_load_anchor PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(obj_load_anchor PRIVATE
    VIEWMINT_REALDATA_DIR="${VIEWMINT_REALDATA_DIR}")
endif()
