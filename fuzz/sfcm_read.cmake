vm_add_fuzzer(sfcm_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/sfcm_read.cpp LIBS vm_camera)
