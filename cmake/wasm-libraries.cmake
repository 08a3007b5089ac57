# The picture libraries of the WebAssembly build: zlib, libpng and libimagequant compiled with
# emscripten from Debian's own source packages, at the versions cmake/wasm-libraries.txt pins
# (tools/install-deps.sh fetches them into debian-sources/). Their sources are compiled as they
# are, with the flags Debian builds them with where those decide what they compute.
# Defines the targets pakex_wasm_png (with zlib) and pakex_wasm_imagequant.

include(cmake/debian-sources.cmake)
set(pakex_pins "${PROJECT_SOURCE_DIR}/cmake/wasm-libraries.txt")

# A library of C sources that are not the project's: its own warnings, none of ours.
enable_language(C)
function(pakex_wasm_c_library name tree)
  list(TRANSFORM ARGN PREPEND "${tree}/")
  add_library(${name} STATIC ${ARGN})
  set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS "")
  target_include_directories(${name} SYSTEM PUBLIC "${tree}")
endfunction()

pakex_debian_source("${pakex_pins}" zlib pakex_zlib_tree "The WebAssembly build")
pakex_debian_source("${pakex_pins}" libpng1.6 pakex_libpng_tree "The WebAssembly build")
pakex_debian_source("${pakex_pins}" libimagequant pakex_imagequant_tree "The WebAssembly build")

pakex_wasm_c_library(pakex_wasm_zlib "${pakex_zlib_tree}"
  adler32.c compress.c crc32.c deflate.c gzclose.c gzlib.c gzread.c gzwrite.c infback.c inffast.c
  inflate.c inftrees.c trees.c uncompr.c zutil.c)
# zlib's configure finds unistd.h and stdarg.h on every POSIX system.
target_compile_definitions(pakex_wasm_zlib PRIVATE HAVE_UNISTD_H HAVE_STDARG_H)

# libpng's default configuration, which its build generates and ships ready made.
set(pakex_png_config "${CMAKE_BINARY_DIR}/wasm-libraries/png")
configure_file("${pakex_libpng_tree}/scripts/pnglibconf.h.prebuilt" "${pakex_png_config}/pnglibconf.h" COPYONLY)
pakex_wasm_c_library(pakex_wasm_png "${pakex_libpng_tree}"
  png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c pngrtran.c pngrutil.c pngset.c
  pngtrans.c pngwio.c pngwrite.c pngwtran.c pngwutil.c)
target_include_directories(pakex_wasm_png SYSTEM PUBLIC "${pakex_png_config}")
# The filters' hand-written code is for ARM, Intel, MIPS and PowerPC only.
target_compile_definitions(pakex_wasm_png PRIVATE PNG_ARM_NEON_OPT=0 PNG_INTEL_SSE_OPT=0 PNG_MIPS_MSA_OPT=0
                           PNG_POWERPC_VSX_OPT=0)
target_link_libraries(pakex_wasm_png PUBLIC pakex_wasm_zlib)

# libimagequant as Debian's amd64 build compiles it (its configure with --enable-sse): the same
# optimisation and the same SSE arithmetic, which emscripten gives as WebAssembly SIMD; its colour
# distances add their terms in another order without it. Its qsort is glibc's order
# (src/convert/glibc_order_qsort.cpp), which decides the order of its palettes. There is no
# OpenMP here: a loop it would share out runs on one thread.
pakex_wasm_c_library(pakex_wasm_imagequant "${pakex_imagequant_tree}"
  pam.c mediancut.c blur.c mempool.c kmeans.c nearest.c libimagequant.c)
target_compile_options(pakex_wasm_imagequant PRIVATE -std=c99 -O3 -msimd128 -msse)
# Its check for SSE (by the cpuid instruction) is left out as on amd64, which always has it, as
# WebAssembly has its SIMD.
target_compile_definitions(pakex_wasm_imagequant PRIVATE NDEBUG USE_SSE=1 __amd64 qsort=pakex_glibc_order_qsort)
target_link_libraries(pakex_wasm_imagequant PUBLIC pakex_glibc_order_qsort)
