# The picture libraries of a Windows build. Debian ships libpng and libimagequant for Linux only,
# so they are compiled here for Windows from Debian's own source packages, at the versions that
# cmake/windows-libraries.txt pins (tools/install-deps.sh fetches them into debian-sources/); zlib
# is Debian's build for Windows (libz-mingw-w64-dev). The Linux build links Debian's packages of the
# same upstream releases, so both read, quantise and write pictures with the same code.
# Defines the imported targets pakex_windows_png (with zlib) and pakex_windows_imagequant.
include(ExternalProject)

include(cmake/debian-sources.cmake)
set(pakex_pins "${PROJECT_SOURCE_DIR}/cmake/windows-libraries.txt")

set(pakex_zlib "${CMAKE_FIND_ROOT_PATH}/lib/libz.a")
if(NOT EXISTS "${pakex_zlib}")
  message(FATAL_ERROR "The Windows build needs zlib for Windows (${pakex_zlib}): install libz-mingw-w64-dev (tools/install-deps.sh --test)")
endif()
pakex_debian_source("${pakex_pins}" libpng1.6 pakex_libpng_tree "The Windows build")
pakex_debian_source("${pakex_pins}" libimagequant pakex_imagequant_tree "The Windows build")

set(pakex_libraries "${CMAKE_BINARY_DIR}/windows-libraries")
set(pakex_png_archive "${pakex_libraries}/lib/libpng16.a")
set(pakex_imagequant_copy "${pakex_libraries}/libimagequant")
set(pakex_imagequant_archive "${pakex_imagequant_copy}/libimagequant.a")

# libpng with its own CMake build, the static library alone.
ExternalProject_Add(windows-libpng
  SOURCE_DIR "${pakex_libpng_tree}"
  BINARY_DIR "${pakex_libraries}/libpng-build"
  INSTALL_DIR "${pakex_libraries}"
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
             -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
             -DZLIB_LIBRARY=${pakex_zlib} -DZLIB_INCLUDE_DIR=${CMAKE_FIND_ROOT_PATH}/include
  BUILD_BYPRODUCTS "${pakex_png_archive}"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)

# libimagequant as Debian builds it: its own configure (OpenMP and SSE on) and Makefile. Both write
# beside the sources, so they work in a copy of the tree. Its qsort is glibc's order
# (src/convert/glibc_order_qsort.cpp), which decides the order of its palettes.
ExternalProject_Add(windows-libimagequant
  SOURCE_DIR "${pakex_imagequant_copy}"
  # A fresh copy each time, so that no object file of older sources survives.
  DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E rm -rf <SOURCE_DIR>
           COMMAND ${CMAKE_COMMAND} -E copy_directory "${pakex_imagequant_tree}" <SOURCE_DIR>
  BUILD_IN_SOURCE ON
  CONFIGURE_COMMAND bash ./configure --with-openmp --enable-sse CC=${CMAKE_C_COMPILER}
                    "CFLAGS=-O2 -Dqsort=pakex_glibc_order_qsort"
  BUILD_COMMAND make static AR=${CMAKE_AR}
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS "${pakex_imagequant_archive}"
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)

# Sources of another Debian revision (the same upstream directory) are built anew.
ExternalProject_Add_StepDependencies(windows-libpng configure "${pakex_libpng_tree}/debian/changelog")
ExternalProject_Add_StepDependencies(windows-libimagequant download "${pakex_imagequant_tree}/debian/changelog")

# An imported target's include directory must exist when the build is generated.
file(MAKE_DIRECTORY "${pakex_libraries}/include")
add_library(pakex_windows_png STATIC IMPORTED)
set_target_properties(pakex_windows_png PROPERTIES
  IMPORTED_LOCATION "${pakex_png_archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${pakex_libraries}/include"
  INTERFACE_LINK_LIBRARIES "${pakex_zlib}")
add_dependencies(pakex_windows_png windows-libpng)

add_library(pakex_windows_imagequant STATIC IMPORTED)
set_target_properties(pakex_windows_imagequant PROPERTIES
  IMPORTED_LOCATION "${pakex_imagequant_archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${pakex_imagequant_tree}"
  INTERFACE_LINK_LIBRARIES pakex_glibc_order_qsort)
add_dependencies(pakex_windows_imagequant windows-libimagequant)
