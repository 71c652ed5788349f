# Writes the English language file's text into a C++ source, as the texts the tool carries itself.
# Usage: cmake -DSOURCE=FabresetENG.str -DTARGET=OwnTextsSource.cpp -P OwnTexts.cmake
file(READ ${SOURCE} text)
string(FIND "${text}" ")lwtext\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${SOURCE} holds the raw string's end mark")
endif()
file(WRITE ${TARGET}.tmp "// Generated from ${SOURCE}: the reset tool's own texts.\n#include \"resettool/Programstr.h\"\n\nextern const char OwnTextsSource[] = R\"lwtext(${text})lwtext\";\n")
file(COPY_FILE ${TARGET}.tmp ${TARGET} ONLY_IF_DIFFERENT)
file(REMOVE ${TARGET}.tmp)
