# The whole per-image step on a 20-megapixel raw image against LibRaw's decode alone, with the
# time of each stage and the step's peak memory.
vm_add_bench(per_image_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/per_image.cpp
             LIBS vm_app vm_samplescene vm_dngwriter PkgConfig::LIBRAW)
