# CameraModel::project over every pixel of a 20-megapixel camera.
vm_add_bench(camera_project SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/camera_project.cpp
             LIBS vm_camera OpenMP::OpenMP_CXX)
