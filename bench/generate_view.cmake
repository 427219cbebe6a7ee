# GenerateView<float>: a 1M-triangle textured surface into a 2048 x 2048 orthographic view, and
# its 320 x 240 thumbnail. With VIEWMINT_ANCHORS, side by side with Mesa's llvmpipe on one thread
# drawing the same triangles from a static VBO with the same texture and reading back.
vm_add_bench(generate_view_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/generate_view.cpp
             LIBS vm_view)

if(VIEWMINT_ANCHORS)
  set(OpenGL_GL_PREFERENCE GLVND)
  find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
  vm_add_bench(generate_view_anchor SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/generate_view_anchor.cpp
               LIBS vm_view OpenGL::OpenGL OpenGL::EGL)
  target_include_directories(generate_view_anchor PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
endif()
