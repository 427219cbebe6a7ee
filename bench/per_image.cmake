# The whole per-image step on a 20-megapixel raw image against LibRaw's decode alone, with the
# time of each stage and the step's peak memory.
vm_add_bench(per_image_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/per_image.cpp
             LIBS vm_app vm_samplescene vm_dngwriter PkgConfig::LIBRAW)
target_include_directories(per_image_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
# With a surface: a capture of four raws and a 1M-triangle surface made by make-sample-capture;
# the whole viewmint -3d run over them.
target_compile_definitions(per_image_bench PRIVATE
  SAMPLE_CAPTURE_PROGRAM="$<TARGET_FILE:make-sample-capture>"
  VIEWMINT_PROGRAM="$<TARGET_FILE:viewmint>")
add_dependencies(per_image_bench make-sample-capture viewmint)
