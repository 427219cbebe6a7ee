# The corner queues of a texture atlas with the queue kept in place by SmallVector and by
# boost::container::small_vector, in one program.
vm_add_bench(corner_queues_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/corner_queues.cpp
             LIBS vm_surface)
