vm_add_fuzzer(raw_decode SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/raw_decode.cpp LIBS vm_imagefile)
