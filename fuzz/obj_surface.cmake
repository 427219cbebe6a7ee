vm_add_fuzzer(obj_surface SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/obj_surface.cpp LIBS vm_surface)
# The OBJ subset reader of surface-stats, compiled in: with VIEWMINT_FUZZ libFuzzer sees its coverage.
target_sources(${fuzz_target} PRIVATE ${CMAKE_SOURCE_DIR}/tools/ObjSubset.cpp)
target_include_directories(${fuzz_target} PRIVATE ${CMAKE_SOURCE_DIR}/tools)
