# The Windows download: `cpack -G ZIP` in a Windows build directory makes pakex-VERSION-win64.zip,
# one folder of that name holding the three programs, README.txt (what to type in a Command
# Prompt), each man page as plain text (PROGRAM.txt), the licence (LICENSE.txt) and, when the build
# is given a build of the page, the page in web\ (index.html, opened straight from the folder, and
# its module pakex.mjs). Every text file ends its lines in CR LF, as Notepad and `type` want them.
find_program(PAKEX_GROFF groff REQUIRED)

set(pakex_download_dir "${CMAKE_BINARY_DIR}/download")
set(pakex_download_texts "${pakex_download_dir}/README.txt" "${pakex_download_dir}/LICENSE.txt")
set(PAKEX_README_PAGE "")
if(PAKEX_WEB_FILES)
  file(READ packaging/windows/README-page.txt PAKEX_README_PAGE)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/windows/README-page.txt)
# Two steps: NEWLINE_STYLE ends the lines of the template, not those inside a value put in.
configure_file(packaging/windows/README.txt.in "${pakex_download_dir}/README-lf.txt" @ONLY)
configure_file("${pakex_download_dir}/README-lf.txt" "${pakex_download_dir}/README.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file(packaging/debian/copyright "${pakex_download_dir}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)

foreach(program IN LISTS PAKEX_INSTALLED_PROGRAMS)
  set(manual "${pakex_download_dir}/${program}.txt")
  add_custom_command(OUTPUT "${manual}"
    COMMAND ${CMAKE_COMMAND} -DGROFF=${PAKEX_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/${program}.1 -DOUT=${manual}
            -P ${PROJECT_SOURCE_DIR}/cmake/render-man-page.cmake
    DEPENDS "${PROJECT_SOURCE_DIR}/man/${program}.1" "${PROJECT_SOURCE_DIR}/cmake/render-man-page.cmake" VERBATIM)
  list(APPEND pakex_download_texts "${manual}")
endforeach()
add_custom_target(pakex-download-texts ALL DEPENDS ${pakex_download_texts})

install(TARGETS ${PAKEX_INSTALLED_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${pakex_download_texts} DESTINATION .)
if(PAKEX_WEB_FILES)
  install(FILES ${PAKEX_WEB_FILES} DESTINATION web)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "pakex-${PROJECT_VERSION}-win64")
include(CPack)
