vm_add_fuzzer(bmp_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/bmp_read.cpp LIBS vm_imagecodec)
