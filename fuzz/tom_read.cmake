vm_add_fuzzer(tom_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tom_read.cpp LIBS vm_tomfile)
