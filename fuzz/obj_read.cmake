vm_add_fuzzer(obj_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/obj_read.cpp LIBS vm_meshfile)
