# Fuzz targets of the side-format converters; include()d from fuzz/CMakeLists.txt.
foreach(target convert_mib_fuzz convert_bitmap_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE pakex_convert)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
