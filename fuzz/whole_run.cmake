# Fuzz targets that drive whole runs in-process (whole_run_support.h); include()d from
# fuzz/CMakeLists.txt. They use the test fixtures' image builder (input files) and in-process run.
set(PAKEX_WHOLE_RUN_FUZZ_TARGETS run_listing_fuzz run_release_fuzz run_extract_fuzz run_add_fuzz)
foreach(target ${PAKEX_WHOLE_RUN_FUZZ_TARGETS})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${PROJECT_SOURCE_DIR}/tests/fixtures/image_builder.cpp
    ${PROJECT_SOURCE_DIR}/tests/fixtures/run_helpers.cpp ${PROJECT_SOURCE_DIR}/tests/fixtures/child_process.cpp
    ${PROJECT_SOURCE_DIR}/tests/fixtures/console_capture.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests/fixtures)
  target_link_libraries(${target} PRIVATE pakex_core)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
