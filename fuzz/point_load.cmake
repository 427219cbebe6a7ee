vm_add_fuzzer(point_load SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/point_load.cpp LIBS vm_loops)
