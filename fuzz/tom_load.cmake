vm_add_fuzzer(tom_load SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tom_load.cpp LIBS vm_surfaceloader)
