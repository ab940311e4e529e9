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
