# The crossing check of an area's unpacking (a sweep over a base triangle's sides) on sawtooth
# outlines of growing size, against the search of the sides' boxes it replaced, in one program.
vm_add_bench(crossing_records_bench
             SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/crossing_records.cpp
                     ${CMAKE_CURRENT_SOURCE_DIR}/crossing_records_anchor.cpp
             LIBS vm_area)
