# Libraries taken from Debian's source packages rather than rewritten.
# Their sources never enter the tree: third_party/fetch-source puts them in
# a cache outside the build tree at configure time, and they are compiled
# from there, unmodified, with the project's flags.
#
#   lumo_fetch_source(VAR PACKAGE UPSTREAM)
#
# fetches the source package PACKAGE at upstream version UPSTREAM (any
# Debian revision) unless the cache has it, and sets VAR to its unpacked
# tree.  A package that cannot be fetched stops the configuration.

if(DEFINED ENV{LUMO_SOURCE_CACHE})
  set(lumo_cache_default $ENV{LUMO_SOURCE_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(lumo_cache_default $ENV{XDG_CACHE_HOME}/lumo/sources)
else()
  set(lumo_cache_default $ENV{HOME}/.cache/lumo/sources)
endif()
set(LUMO_SOURCE_CACHE ${lumo_cache_default} CACHE PATH
    "Where the Debian source packages of zlib, libgcrypt and musl are kept")

function(lumo_fetch_source var package upstream)
  execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/third_party/fetch-source
                          ${LUMO_SOURCE_CACHE} ${package} ${upstream}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR
            "The Debian source package ${package} (upstream version "
            "${upstream}) is not in ${LUMO_SOURCE_CACHE} and cannot be "
            "fetched.  Run scripts/install-deps as root (it adds a deb-src "
            "entry to apt's sources), make sure this machine reaches the "
            "Debian archive, and configure again.")
  endif()
  set(${var} ${LUMO_SOURCE_CACHE}/${package}-${upstream} PARENT_SCOPE)
endfunction()

#   lumo_third_party(NAME SOURCE_DIR dir SOURCES file...
#                    LICENSE_FILE file PACKAGE name
#                    [INCLUDES dir...] [OPTIONS flag...]
#                    [SHIMS dir...] [SHIM_SOURCES file...]
#                    [PUBLIC_INCLUDES dir...])
#
# compiles the library files SOURCES (relative to SOURCE_DIR, as fetched)
# with the shims, in every build that needs them:
#   lumo_lib_NAME       object set with the target's freestanding flags and
#                       hidden visibility, for plug-ins (lumo_add_module's
#                       LIBRARIES NAME links it in; the loader never sees
#                       its symbols, which become local to the plug-in);
#   lumo_lib_host_NAME  the same files for the host build (-m32, sanitized)
#                       on the kernel's host build, for unit tests (a host
#                       plug-in library links it for LIBRARIES NAME);
#   lumo_lib_fuzz_NAME  the same in the fuzz build.
# SHIMS are include directories searched before the library's INCLUDES
# (relative to SOURCE_DIR) and the system's: the headers the library files
# include, mapped to the kernel's functions.  SHIM_SOURCES are the shims'
# own code, compiled with the project's warnings; OPTIONS apply to the
# library files only (warnings relaxed there).  PUBLIC_INCLUDES are what
# a plug-in or a test that links the library includes.
# LICENSE_FILE (relative to SOURCE_DIR) is installed as licenses/PACKAGE.txt
# beside the plug-ins when a shipped plug-in links the library.

# C++-only options of the target flags, kept away from the C files.
set(LUMO_TARGET_CXX_ONLY_FLAGS -fno-rtti -fno-threadsafe-statics)

function(lumo_third_party name)
  cmake_parse_arguments(L "" "SOURCE_DIR;LICENSE_FILE;PACKAGE"
                        "SOURCES;INCLUDES;OPTIONS;SHIMS;SHIM_SOURCES;PUBLIC_INCLUDES" ${ARGN})
  if(NOT L_LICENSE_FILE OR NOT L_PACKAGE)
    message(FATAL_ERROR "lumo_third_party(${name}): LICENSE_FILE and PACKAGE are needed")
  endif()
  set(files "")
  foreach(f ${L_SOURCES})
    list(APPEND files ${L_SOURCE_DIR}/${f})
  endforeach()
  set(includes "")
  foreach(d ${L_INCLUDES})
    list(APPEND includes ${L_SOURCE_DIR}/${d})
  endforeach()
  # A function the shims lack must not pass for an implicit declaration.
  set(options -Werror=implicit-function-declaration ${L_OPTIONS})
  set_source_files_properties(${files} PROPERTIES COMPILE_OPTIONS "${options}")

  if(LUMO_FUZZ)
    set(variants fuzz)
  else()
    set(variants target host)
  endif()
  foreach(variant ${variants})
    if(variant STREQUAL target)
      set(lib lumo_lib_${name})
      add_library(${lib} OBJECT ${files} ${L_SHIM_SOURCES})
      set(flags ${LUMO_TARGET_FLAGS})
      list(REMOVE_ITEM flags ${LUMO_TARGET_CXX_ONLY_FLAGS})
      target_compile_options(${lib} PRIVATE ${flags} -fvisibility=hidden
                             "$<$<COMPILE_LANGUAGE:CXX>:${LUMO_TARGET_CXX_ONLY_FLAGS}>")
      target_compile_definitions(${lib} PRIVATE LUMO_TARGET_EFI=1)
      # Plug-in code that includes a library's header sees the shims too:
      # no header of the host's C library enters the target.
      target_include_directories(${lib} PUBLIC ${L_SHIMS}
                                 PRIVATE ${includes} ${CMAKE_SOURCE_DIR}/include)
    else()
      set(lib lumo_lib_${variant}_${name})
      add_library(${lib} STATIC ${files} ${L_SHIM_SOURCES})
      # The host's own headers (the tests', GoogleTest's) must not see them.
      target_include_directories(${lib} PRIVATE ${L_SHIMS} ${includes})
      target_link_libraries(${lib} PUBLIC lumo_kernel_${variant})
      target_compile_options(${lib} PRIVATE -fno-builtin -O1)
    endif()
    target_include_directories(${lib} PUBLIC ${L_PUBLIC_INCLUDES})
  endforeach()

  if(NOT LUMO_FUZZ)
    # One copy a package, however many of its libraries plug-ins link.
    set(license lumo_license_${L_PACKAGE})
    if(NOT TARGET ${license})
      set(out ${LUMO_MODULE_DIR}/licenses/${L_PACKAGE}.txt)
      add_custom_command(OUTPUT ${out}
                         COMMAND ${CMAKE_COMMAND} -E copy ${L_SOURCE_DIR}/${L_LICENSE_FILE} ${out}
                         DEPENDS ${L_SOURCE_DIR}/${L_LICENSE_FILE}
                         VERBATIM)
      add_custom_target(${license} DEPENDS ${out})
    endif()
    add_custom_target(lumo_lib_license_${name})
    add_dependencies(lumo_lib_license_${name} ${license})
  endif()
endfunction()

#   lumo_third_party_check(NAME lib...)
#
# links the target object sets of the libraries into one relocatable object
# NAME.mod in the binary directory, made and checked as a plug-in is (every
# undefined symbol a kernel export, only relocations the loader applies),
# so that a library needing anything else fails the build before a plug-in
# links it.  The object is never shipped.
function(lumo_third_party_check name)
  set(objs "")
  set(libs "")
  foreach(lib ${ARGN})
    list(APPEND objs $<TARGET_OBJECTS:lumo_lib_${lib}>)
    list(APPEND libs lumo_lib_${lib})
  endforeach()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.d)
  set(mod ${CMAKE_CURRENT_BINARY_DIR}/${name}.mod)
  string(REPLACE ";" ", " names "${ARGN}")
  add_custom_command(
      OUTPUT ${mod}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/write-strings.sh ${work}/modname ${name}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/write-strings.sh ${work}/moddeps
      COMMAND ${CMAKE_LINKER} -m elf_i386 -r -o ${work}/linked.o ${objs}
      COMMAND ${CMAKE_OBJCOPY} --localize-hidden --strip-debug
              --remove-section=.comment --remove-section=.note.GNU-stack
              --add-section .modname=${work}/modname
              --add-section .moddeps=${work}/moddeps
              ${work}/linked.o ${work}/${name}.mod
      COMMAND lumo-modcheck --exports ${LUMO_EXPORTS_LIST} --directory ${LUMO_MODULE_DIR}
              ${work}/${name}.mod
      COMMAND ${CMAKE_COMMAND} -E copy ${work}/${name}.mod ${mod}
      DEPENDS ${libs} ${objs} lumo-modcheck ${LUMO_EXPORTS_LIST}
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Checking that ${names} link as plug-in code")
  add_custom_target(${name} ALL DEPENDS ${mod})
endfunction()
