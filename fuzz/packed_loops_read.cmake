vm_add_fuzzer(packed_loops_read SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/packed_loops_read.cpp
              LIBS vm_loops vm_tomfile)
