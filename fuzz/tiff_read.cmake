vm_add_fuzzer(tiff_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tiff_read.cpp LIBS vm_imagefile)
