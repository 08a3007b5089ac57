# Fuzz targets of the side-format converters; include()d from fuzz/CMakeLists.txt.
foreach(target convert_mib_fuzz convert_bitmap_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE pakex_core)
  # The MIB converter's file side lives in the driver (src/driver/conversions.h).
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
