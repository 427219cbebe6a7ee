# A Tris____ chunk of 1M triangles read record by record and written through the TOM reader and
# writer, side by side with zlib's one-shot uncompress and compress2 of the same bytes.
vm_add_bench(tom_chunk SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tom_chunk.cpp LIBS vm_tomfile)
