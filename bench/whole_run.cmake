# The whole viewmint run (one and eight threads, -3d and -cf) over eight 20-megapixel raws and a
# 1M-triangle surface against LibRaw's dcraw_emu on the same raws, run as processes; dcraw_emu
# comes from scripts/bench-anchors and is never linked.
vm_add_bench(whole_run_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/whole_run.cpp)
target_compile_definitions(whole_run_bench PRIVATE
  SAMPLE_CAPTURE_PROGRAM="$<TARGET_FILE:make-sample-capture>"
  VIEWMINT_PROGRAM="$<TARGET_FILE:viewmint>")
add_dependencies(whole_run_bench make-sample-capture viewmint)
