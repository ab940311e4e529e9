# Plug-ins: each is an ELF32 i386 relocatable object i386-efi/NAME.mod with
# the sections .modname and .moddeps, built from the same sources and flags
# as the kernel, internal symbols made local, and checked against the
# kernel's export list and its dependencies before the build may go on.
#
#   lumo_add_module(NAME SOURCES file... [DEPS module...] [LIBRARIES library...]
#                   [TERMINALS term...] [DIRECTORY dir])
#
# TERMINALS declares the terminals the plug-in may register, each a
# direction letter (i or o) and a name, which may end in '*': they go to
# the section .modterms, from which lumo-genlists writes terminal.lst even
# where the host has no such device.
#
# LIBRARIES are libraries of third_party/ (cmake/lumo_third_party.cmake)
# linked into the plug-in, their licences installed beside it.
# DIRECTORY puts the plug-in elsewhere than the shipped i386-efi directory
# (for plug-ins of the benchmarks).
#
# The host build gets the same sources as the static library
# lumo_mod_host_NAME (sanitized) for unit tests.

set(LUMO_MODULE_DIR ${CMAKE_BINARY_DIR}/i386-efi)
file(MAKE_DIRECTORY ${LUMO_MODULE_DIR})
set_property(GLOBAL PROPERTY LUMO_MODULES "")

function(lumo_add_module name)
  cmake_parse_arguments(M "" "DIRECTORY" "SOURCES;DEPS;LIBRARIES;TERMINALS" ${ARGN})
  set(out_dir ${LUMO_MODULE_DIR})
  if(M_DIRECTORY)
    set(out_dir ${M_DIRECTORY})
    file(MAKE_DIRECTORY ${out_dir})
  endif()
  set(objs lumo_mod_objs_${name})
  add_library(${objs} OBJECT ${M_SOURCES})
  target_include_directories(${objs} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${objs} PRIVATE ${LUMO_TARGET_FLAGS} -fvisibility=hidden)
  target_compile_definitions(${objs} PRIVATE LUMO_TARGET_EFI=1)
  set(lib_objs "")
  foreach(lib ${M_LIBRARIES})
    target_link_libraries(${objs} PRIVATE lumo_lib_${lib})
    list(APPEND lib_objs $<TARGET_OBJECTS:lumo_lib_${lib}>)
  endforeach()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.mod.d)
  set(mod ${out_dir}/${name}.mod)
  set(dep_mods "")
  foreach(dep ${M_DEPS})
    list(APPEND dep_mods ${LUMO_MODULE_DIR}/${dep}.mod)
  endforeach()
  add_custom_command(
      OUTPUT ${mod}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/write-strings.sh ${work}/modname ${name}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/write-strings.sh ${work}/moddeps ${M_DEPS}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/write-strings.sh ${work}/modterms ${M_TERMINALS}
      COMMAND ${CMAKE_LINKER} -m elf_i386 -r -o ${work}/linked.o $<TARGET_OBJECTS:${objs}>
              ${lib_objs}
      COMMAND ${CMAKE_OBJCOPY} --localize-hidden --strip-debug
              --remove-section=.comment --remove-section=.note.GNU-stack
              --add-section .modname=${work}/modname
              --add-section .moddeps=${work}/moddeps
              --add-section .modterms=${work}/modterms
              ${work}/linked.o ${work}/${name}.mod
      COMMAND lumo-modcheck --exports ${LUMO_EXPORTS_LIST} --directory ${LUMO_MODULE_DIR}
              ${work}/${name}.mod
      COMMAND ${CMAKE_COMMAND} -E copy ${work}/${name}.mod ${mod}
      DEPENDS ${objs} $<TARGET_OBJECTS:${objs}> ${lib_objs} lumo-modcheck ${LUMO_EXPORTS_LIST}
              ${dep_mods}
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Plug-in ${name}.mod")
  add_custom_target(lumo_mod_${name} ALL DEPENDS ${mod})
  foreach(dep ${M_DEPS})
    add_dependencies(lumo_mod_${name} lumo_mod_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY LUMO_MODULES ${name})
  if(NOT M_DIRECTORY)
    set_property(GLOBAL APPEND PROPERTY LUMO_SHIPPED_MODULES ${name})
    foreach(lib ${M_LIBRARIES})
      add_dependencies(lumo_mod_${name} lumo_lib_license_${lib})
    endforeach()
  endif()

  add_library(lumo_mod_host_${name} STATIC ${M_SOURCES})
  target_link_libraries(lumo_mod_host_${name} PUBLIC lumo_kernel_host)
  foreach(dep ${M_DEPS})
    target_link_libraries(lumo_mod_host_${name} PUBLIC lumo_mod_host_${dep})
  endforeach()
  foreach(lib ${M_LIBRARIES})
    target_link_libraries(lumo_mod_host_${name} PUBLIC lumo_lib_host_${lib})
  endforeach()
  target_compile_options(lumo_mod_host_${name} PRIVATE -fno-builtin -O1)
endfunction()
