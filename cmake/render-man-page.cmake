# cmake -DGROFF=groff -DPAGE=man/PROGRAM.1 -DOUT=PROGRAM.txt -P render-man-page.cmake
# Renders a man page as plain ASCII text for the Windows download: 80 columns, left-aligned and
# unhyphenated (a text file is read in Notepad, not set as a page), no bold or underlining by
# overstriking, lines ended in CR LF. A warning from groff fails the build.
file(READ "${PAGE}" page)
get_filename_component(name "${PAGE}" NAME)
set(source "${OUT}.man")
file(WRITE "${source}" ".ad l\n${page}")
execute_process(COMMAND "${GROFF}" -mandoc -Tascii -P-cbou -rHY=0 -rLL=78n -ww "${source}"
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
file(REMOVE "${source}")
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${name}: groff failed (${status}): ${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
