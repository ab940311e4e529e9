# The sources of the text output layer (normal/text/), with the character
# property tables generated from the system's Unicode data into the binary
# directory of the including CMakeLists.  Sets LUMO_NORMAL_TEXT_SOURCES and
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

file(GLOB LUMO_NORMAL_TEXT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/normal/text/*.cpp)
list(APPEND LUMO_NORMAL_TEXT_SOURCES ${LUMO_NORMAL_GENERATED}/unicode_data.h)
