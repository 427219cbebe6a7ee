vm_add_fuzzer(png_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/png_read.cpp LIBS vm_imagecodec)
