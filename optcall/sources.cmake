# The sources of the option layer of commands (the optcall plug-in), for the
# plug-in and for the fuzzers that link it in.  Sets LUMO_OPTCALL_SOURCES.
set(LUMO_OPTCALL_SOURCES
    ${CMAKE_SOURCE_DIR}/optcall/optcall.cpp
    ${CMAKE_SOURCE_DIR}/optcall/optcall_options.cpp
    ${CMAKE_SOURCE_DIR}/optcall/optcall_parse.cpp
    ${CMAKE_SOURCE_DIR}/optcall/optcall_help.cpp)
