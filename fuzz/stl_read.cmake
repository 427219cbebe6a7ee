vm_add_fuzzer(stl_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/stl_read.cpp LIBS vm_meshfile)
