# Writes the kernel export table (C++) from the export list.
#   cmake -DLIST=kern/exports.lst -DOUT=exports.cpp -P gen_exports.cmake
file(STRINGS ${LIST} lines REGEX "^(func|obj) ")
set(body "")
set(prev "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^(func|obj) ([A-Za-z0-9_]+)$" m "${line}")
  if(NOT m)
    message(FATAL_ERROR "bad line in ${LIST}: ${line}")
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  if(NOT prev STREQUAL "" AND NOT prev STRLESS name)
    message(FATAL_ERROR "${LIST}: ${name} is out of order")
  endif()
  set(prev ${name})
  if(kind STREQUAL "func")
    string(APPEND body "    {\"${name}\", reinterpret_cast<void *>(&${name}), 1},\n")
  else()
    string(APPEND body "    {\"${name}\", reinterpret_cast<void *>(&${name}), 0},\n")
  endif()
endforeach()
file(WRITE ${OUT}.new
"// Generated from kern/exports.lst; do not edit.\n"
"#include <lumo/exports.h>\n\n"
"const lumo_export lumo_kernel_exports[] = {\n${body}    {\"\", nullptr, 0},\n};\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
