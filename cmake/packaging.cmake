# Installation and the packages: on Linux `cpack -G DEB` in a build directory makes the Debian
# package; a Windows build's `cpack -G ZIP` makes the Windows download (cmake/packaging-windows.cmake).
# Each program of PAKEX_INSTALLED_PROGRAMS has its man page man/<program>.1.
include(GNUInstallDirs)

foreach(program IN LISTS PAKEX_INSTALLED_PROGRAMS)
  set(page "${PROJECT_SOURCE_DIR}/man/${program}.1")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "${program} is installed but has no man page ${page}")
  endif()
  # The page's title line names the version it describes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${page}")
  file(STRINGS "${page}" title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"pakex ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "${page}: the .TH line does not name \"pakex ${PROJECT_VERSION}\": ${title}")
  endif()
endforeach()

set(CPACK_PACKAGE_NAME pakex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The pakex developers")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  include(cmake/packaging-windows.cmake)
  return()
endif()

# The Debian package. The programs go into bin, their man pages into share/man/man1, compressed
# as Debian policy wants (gzip -9n: no name, no time stamp, so the package is the same whenever
# it is built).
set(PAKEX_PACKAGE_MAINTAINER "The pakex developers <pakex@users.noreply.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

find_program(PAKEX_GZIP gzip REQUIRED)

# Copies `source` to `compressed` without the .gz and compresses it there.
function(pakex_gzip_file source compressed)
  string(REGEX REPLACE "\\.gz$" "" plain "${compressed}")
  add_custom_command(OUTPUT "${compressed}"
    COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${plain}"
    COMMAND ${PAKEX_GZIP} -9nf "${plain}"
    DEPENDS "${source}" VERBATIM)
endfunction()

set(pakex_compressed_man_pages)
foreach(program IN LISTS PAKEX_INSTALLED_PROGRAMS)
  pakex_gzip_file("${PROJECT_SOURCE_DIR}/man/${program}.1" "${CMAKE_BINARY_DIR}/man/${program}.1.gz")
  list(APPEND pakex_compressed_man_pages "${CMAKE_BINARY_DIR}/man/${program}.1.gz")
endforeach()

set(pakex_doc_dir "${CMAKE_BINARY_DIR}/doc")
configure_file(packaging/debian/changelog.in "${pakex_doc_dir}/changelog.txt" @ONLY)
pakex_gzip_file("${pakex_doc_dir}/changelog.txt" "${pakex_doc_dir}/changelog.gz")
# Lintian's findings that are so on purpose, each with the reason.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             packaging/debian/lintian-overrides packaging/debian/lintian-overrides-static)
file(READ packaging/debian/lintian-overrides pakex_overrides)
if(PAKEX_LINKED_STATICALLY)
  file(READ packaging/debian/lintian-overrides-static pakex_static_override)
  string(APPEND pakex_overrides "${pakex_static_override}")
  foreach(program IN LISTS PAKEX_LINKED_STATICALLY)
    string(APPEND pakex_overrides "pakex: statically-linked-binary [usr/bin/${program}]\n")
  endforeach()
  # A static pakex-image carries libpng and zlib, for the same reason, and GCC's OpenMP runtime,
  # whose message "Invalid value for enviroment variable" is none of ours to mend.
  if("pakex-image" IN_LIST PAKEX_LINKED_STATICALLY AND TARGET pakex_pictures)
    string(APPEND pakex_overrides "pakex: embedded-library zlib [usr/bin/pakex-image]\n")
    string(APPEND pakex_overrides "pakex: embedded-library libpng [usr/bin/pakex-image]\n")
    string(APPEND pakex_overrides "pakex: spelling-error-in-binary enviroment environment [usr/bin/pakex-image]\n")
  endif()
endif()
# The page is a program that runs in a browser, not documentation.
if(PAKEX_WEB_FILES)
  string(APPEND pakex_overrides "# The page is a program that runs in a browser, not documentation.\n"
         "pakex: package-contains-documentation-outside-usr-share-doc [usr/share/pakex/web/index.html]\n")
endif()
file(CONFIGURE OUTPUT "${pakex_doc_dir}/lintian-overrides" CONTENT "${pakex_overrides}" @ONLY)

add_custom_target(pakex-package-files ALL DEPENDS ${pakex_compressed_man_pages} "${pakex_doc_dir}/changelog.gz")

install(TARGETS ${PAKEX_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' version notes, as Debian's own
# packages do.
foreach(program IN LISTS PAKEX_INSTALLED_PROGRAMS)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()
install(FILES ${pakex_compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The page, to be opened in a browser straight from there (file:///usr/share/pakex/web/index.html).
if(PAKEX_WEB_FILES)
  install(FILES ${PAKEX_WEB_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/pakex/web)
endif()
install(FILES packaging/debian/copyright "${pakex_doc_dir}/changelog.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES "${pakex_doc_dir}/lintian-overrides" DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME pakex)

set(CPACK_PACKAGE_CONTACT "${PAKEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor of Vorel decompression BIOS images")
# Lines of at most 79 characters: the control file shows them as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
pakex lists the modules in the compressed area of a BIOS image of the Vorel
decompression family, with their sizes, the free space and the CPU microcode
the image carries. It adds a file as a module of a chosen kind (option ROMs,
logo, microcode, ACPI table and others), compressing it with its own LZH
(-lh5-) encoder; it releases and extracts modules and recomputes the image
checksum. The image file is replaced atomically: a failed run leaves it as it
was.
.
pakex-image shows and checks an image before it is flashed: its layout and
members (also as JSON), every member's CRC, the chain, the checksum and the
microcode; it unpacks the members, draws the image as an SVG picture and names
what changed between two images. It adds and removes CPU microcode updates,
shows the logo as a PNG picture and makes any PNG picture into the 16-colour
bitmap of a logo.
.
pakex-lzh packs and unpacks one-member LHA archives with the same codec.]])
if(PAKEX_WEB_FILES)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
The page /usr/share/pakex/web/index.html makes the same edits in a web browser,
on the computer it is opened on.")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PAKEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
