# buildTriangleStrips on the 1M-triangle grid and a real mesh; with VIEWMINT_ANCHORS the same
# triangle lists through meshoptimizer's meshopt_stripify (from scripts/bench-anchors, never in
# the product).
vm_add_bench(strips_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/strips.cpp
             LIBS vm_area vm_objsubset)
target_include_directories(strips_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(strips_bench PRIVATE VIEWMINT_REALDATA_DIR="${VIEWMINT_REALDATA_DIR}")

if(VIEWMINT_ANCHORS)
  find_package(meshoptimizer REQUIRED)
  vm_add_bench(strips_anchor
               SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/strips.cpp
                       ${CMAKE_CURRENT_SOURCE_DIR}/strips_anchor.cpp
               LIBS vm_area vm_objsubset meshoptimizer::meshoptimizer)
  target_include_directories(strips_anchor PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(strips_anchor PRIVATE
    VIEWMINT_REALDATA_DIR="${VIEWMINT_REALDATA_DIR}")
endif()
