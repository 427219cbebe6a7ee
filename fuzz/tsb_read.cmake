vm_add_fuzzer(tsb_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tsb_read.cpp LIBS vm_meshfile)
