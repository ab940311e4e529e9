# The sources of the script engine, with the parser generated from its
# grammar into the binary directory of the including CMakeLists.  Sets
# LUMO_SCRIPT_SOURCES and LUMO_SCRIPT_GENERATED (the include directory of
# the generated <script/grammar.h>).
find_package(BISON 3.8 REQUIRED)

set(LUMO_SCRIPT_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${LUMO_SCRIPT_GENERATED}/script)
bison_target(lumo_script_grammar ${CMAKE_SOURCE_DIR}/script/grammar.y
             ${LUMO_SCRIPT_GENERATED}/script/grammar.cpp
             DEFINES_FILE ${LUMO_SCRIPT_GENERATED}/script/grammar.h
             COMPILE_FLAGS -Wall)

set(LUMO_SCRIPT_SOURCES
    ${CMAKE_SOURCE_DIR}/script/argv.cpp
    ${CMAKE_SOURCE_DIR}/script/builtins.cpp
    ${CMAKE_SOURCE_DIR}/script/entry.cpp
    ${CMAKE_SOURCE_DIR}/script/execute.cpp
    ${CMAKE_SOURCE_DIR}/script/expand.cpp
    ${CMAKE_SOURCE_DIR}/script/function.cpp
    ${CMAKE_SOURCE_DIR}/script/lexer.cpp
    ${CMAKE_SOURCE_DIR}/script/parser.cpp
    ${CMAKE_SOURCE_DIR}/script/script.cpp
    ${CMAKE_SOURCE_DIR}/script/yylex.cpp
    ${BISON_lumo_script_grammar_OUTPUT_SOURCE})
