# The list files command.lst, usage.lst, fs.lst, crypto.lst and terminal.lst beside the shipped
# plug-ins, and the command reference docs/commands.md of the build tree,
# written by lumo-genlists from what each plug-in registers when it
# starts.  The rule is made at the end of the top directory, when every
# plug-in is known.

function(lumo_add_lists)
  get_property(modules GLOBAL PROPERTY LUMO_SHIPPED_MODULES)
  set(mods "")
  foreach(m ${modules})
    list(APPEND mods ${LUMO_MODULE_DIR}/${m}.mod)
  endforeach()
  set(lists ${LUMO_MODULE_DIR}/command.lst ${LUMO_MODULE_DIR}/usage.lst
      ${LUMO_MODULE_DIR}/fs.lst ${LUMO_MODULE_DIR}/crypto.lst
      ${LUMO_MODULE_DIR}/terminal.lst)
  set(reference ${CMAKE_BINARY_DIR}/docs/commands.md)
  add_custom_command(
      OUTPUT ${lists} ${reference}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/docs
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              $<TARGET_FILE:lumo-genlists> --reference ${reference} ${LUMO_MODULE_DIR}
      DEPENDS lumo-genlists ${mods}
      VERBATIM
      COMMENT "Writing the list files of the plug-ins and the command reference")
  add_custom_target(lumo_lists ALL DEPENDS ${lists} ${reference})
  foreach(m ${modules})
    add_dependencies(lumo_lists lumo_mod_${m})
  endforeach()
  if(TARGET lumo-unit-tests)
    add_dependencies(lumo-unit-tests lumo_lists)
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL lumo_add_lists)
