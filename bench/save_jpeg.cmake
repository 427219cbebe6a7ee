# saveJPEG of a 20-megapixel picture, the driver's output step.
vm_add_bench(save_jpeg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/save_jpeg.cpp LIBS vm_image)

# Anchor: TurboJPEG's own compressor on the same picture, only on request, never in the product.
if(VIEWMINT_ANCHORS)
  find_path(VM_TURBOJPEG_INCLUDE turbojpeg.h REQUIRED)
  find_library(VM_TURBOJPEG_LIBRARY turbojpeg REQUIRED)
  vm_add_bench(save_jpeg_anchor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/save_jpeg_anchor.cpp
               LIBS vm_image ${VM_TURBOJPEG_LIBRARY})
  target_include_directories(save_jpeg_anchor SYSTEM PRIVATE ${VM_TURBOJPEG_INCLUDE})
endif()
