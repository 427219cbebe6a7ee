# Extracting an area whose fill fans many pieces from one corner, against the fill's own time
# (the load of the same records) in the same run, and with every fan of the graft walked.
# Then the cut of an area with many corners in a line out of the grid, against the area's fill.
vm_add_bench(graft_fan OWN_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/graft_fan.cpp
             LIBS vm_camera vm_area)
target_include_directories(graft_fan PRIVATE ${CMAKE_SOURCE_DIR}/tests/area ${CMAKE_SOURCE_DIR}/tools)
