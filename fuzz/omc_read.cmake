vm_add_fuzzer(omc_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/omc_read.cpp LIBS vm_tomfile)
