vm_add_fuzzer(jpeg_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_read.cpp LIBS vm_imagecodec)
