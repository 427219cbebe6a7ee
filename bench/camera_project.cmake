# CameraModel::project over every pixel of a 20-megapixel camera.
vm_add_bench(camera_project SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/camera_project.cpp
             LIBS vm_camera OpenMP::OpenMP_CXX)

# Anchor: OpenCV's undistortPoints on the same points, only on request, never in the product.
if(VIEWMINT_ANCHORS)
  find_package(OpenCV REQUIRED COMPONENTS core calib3d)
  vm_add_bench(camera_project_anchor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/camera_project_anchor.cpp
               LIBS vm_camera ${OpenCV_LIBS})
  target_include_directories(camera_project_anchor SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
endif()
