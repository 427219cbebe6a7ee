# The raw variants sweep: DNG variants drawn from seeds and their damaged copies, held to the
# rule of the strict T.81 walk (tests/support/RawVariants.h); a program of its own, no timing.
vm_add_bench(raw_variants OWN_MAIN SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/raw_variants.cpp
             LIBS vm_rawvariants OpenMP::OpenMP_CXX)
