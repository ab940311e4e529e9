# The sources of the text output layer, with the character property
# tables generated from the system's Unicode data into the binary directory
# of the including CMakeLists.  Sets LUMO_NORMAL_SOURCES and
# LUMO_NORMAL_GENERATED (the include directory of unicode_data.h).
set(LUMO_UNICODE_DATA_DIR /usr/share/unicode CACHE PATH
    "Directory of UnicodeData.txt, BidiMirroring.txt and ArabicShaping.txt")
set(LUMO_NORMAL_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${LUMO_NORMAL_GENERATED})
add_custom_command(
    OUTPUT ${LUMO_NORMAL_GENERATED}/unicode_data.h
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/gen-unicode
            ${LUMO_UNICODE_DATA_DIR} ${LUMO_NORMAL_GENERATED}/unicode_data.h
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/gen-unicode
            ${LUMO_UNICODE_DATA_DIR}/UnicodeData.txt
            ${LUMO_UNICODE_DATA_DIR}/BidiMirroring.txt
            ${LUMO_UNICODE_DATA_DIR}/ArabicShaping.txt
    COMMENT "Generating the character property tables")

set(LUMO_NORMAL_SOURCES
    ${CMAKE_SOURCE_DIR}/normal/charset.cpp
    ${CMAKE_SOURCE_DIR}/normal/unicode.cpp
    ${CMAKE_SOURCE_DIR}/normal/bidi.cpp
    ${CMAKE_SOURCE_DIR}/normal/wrap.cpp
    ${CMAKE_SOURCE_DIR}/normal/term_output.cpp
    ${CMAKE_SOURCE_DIR}/normal/pager.cpp
    ${CMAKE_SOURCE_DIR}/normal/term_pos.cpp
    ${LUMO_NORMAL_GENERATED}/unicode_data.h)
