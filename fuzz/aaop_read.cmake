vm_add_fuzzer(aaop_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/aaop_read.cpp LIBS vm_meshfile)
