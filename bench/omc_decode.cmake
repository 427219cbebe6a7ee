# Decoding the data block of a 2000 x 2000 OMC scan: the reader's class-rule decoder against the
# literal code tree (table and tree built, bits expanded and walked), and the whole reader.
vm_add_bench(omc_decode SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/omc_decode.cpp LIBS vm_tomfile)
