# Fuzz targets of the side-format converters; include()d from fuzz/CMakeLists.txt.
# The converters live in pakex_core, which needs the coverage hooks for the fuzzer to steer by.
target_compile_options(pakex_core PRIVATE -fsanitize=fuzzer-no-link)
foreach(target convert_mib_fuzz convert_bitmap_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE pakex_core)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
