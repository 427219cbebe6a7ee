# saveTOM of a 1M-triangle textured surface with eight 4096 x 4096 JPEG textures on 8 threads.
vm_add_bench(save_tom SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/save_tom.cpp LIBS vm_surfaceloader)

# Anchors: TurboJPEG at quality 85 on the same images on 8 threads, plus compress2 at level 6 of
# the triangle records, or of every compressed chunk of the saved file; only on request, never in
# the product.
if(VIEWMINT_ANCHORS)
  find_path(VM_TURBOJPEG_INCLUDE turbojpeg.h REQUIRED)
  find_library(VM_TURBOJPEG_LIBRARY turbojpeg REQUIRED)
  vm_add_bench(save_tom_anchor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/save_tom_anchor.cpp
               LIBS vm_surfaceloader ${VM_TURBOJPEG_LIBRARY} ZLIB::ZLIB OpenMP::OpenMP_CXX)
  target_include_directories(save_tom_anchor SYSTEM PRIVATE ${VM_TURBOJPEG_INCLUDE})
endif()
