# Writers of small CFA DNG files and Canon CR2 files (tests of the raw path, sample-capture tools).
add_library(vm_dngwriter STATIC ${CMAKE_CURRENT_LIST_DIR}/DngWriter.cpp
            ${CMAKE_CURRENT_LIST_DIR}/DngJpegTiles.cpp ${CMAKE_CURRENT_LIST_DIR}/DngDirectory.cpp
            ${CMAKE_CURRENT_LIST_DIR}/Cr2Writer.cpp)
target_include_directories(vm_dngwriter PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(vm_dngwriter PUBLIC TIFF::TIFF PRIVATE vm_platform)
