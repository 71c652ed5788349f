# Writes a UTF-8 text file in an 8-bit code page with CR LF line ends (cmake -P, with SOURCE, TARGET,
# CODEPAGE and ICONV given); fails the build when a character has no place in the code page.
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
set(crlf ${TARGET}.crlf)
file(WRITE ${crlf} "${text}")
execute_process(COMMAND ${ICONV} -f UTF-8 -t ${CODEPAGE} ${crlf}
  OUTPUT_FILE ${TARGET}.part RESULT_VARIABLE status ERROR_VARIABLE message)
file(REMOVE ${crlf})
if(NOT status EQUAL 0)
  file(REMOVE ${TARGET}.part)
  message(FATAL_ERROR "${SOURCE}: not representable in ${CODEPAGE}: ${message}")
endif()
file(RENAME ${TARGET}.part ${TARGET})
