# BLAKE3 from the official C sources that Debian ships with librust-blake3-dev.
# The x86-64 assembly kernels are built for Unix with runtime CPU dispatch;
# the portable kernel remains the fallback.
file(GLOB _blake3_candidates "/usr/share/cargo/registry/blake3-*/c/blake3.h")
if(NOT _blake3_candidates)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/bootstrap)")
endif()
list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_candidates 0 _blake3_header)
get_filename_component(BLAKE3_SOURCE_DIR "${_blake3_header}" DIRECTORY)

add_library(blake3 STATIC
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(blake3 PRIVATE
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
target_compile_options(blake3 PRIVATE -w)
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
