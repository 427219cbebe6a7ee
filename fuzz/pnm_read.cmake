vm_add_fuzzer(pnm_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/pnm_read.cpp LIBS vm_imagefile)
