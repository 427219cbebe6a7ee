vm_add_fuzzer(heds_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/heds_read.cpp LIBS vm_meshfile)
