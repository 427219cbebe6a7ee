# loadTOM of a 1M-triangle surface with eight 4096 x 4096 JPEG textures (the save_tom scene) on
# 8 and on 1 OpenMP threads, and of its geometry alone.
vm_add_bench(tom_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tom_load.cpp LIBS vm_surfaceloader)
