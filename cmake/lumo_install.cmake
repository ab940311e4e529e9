# What `cmake --install` puts in place and the Debian package carries: the
# host tools, the target files under lib/lumo/i386-efi/ (the two images,
# kernel, plug-ins, list files, licences), fonts and catalogs when they were
# built, and the man pages made from docs/man/*.scd.
include(GNUInstallDirs)

# The image lumo-install puts at /EFI/lumo/lumoia32.efi: the same plug-ins
# as bootcore.efi, with its prefix naming the directory it is started from.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lumoia32.efi
                   COMMAND lumo-mkimage --kernel $<TARGET_FILE:kernel.elf>
                           --output ${CMAKE_BINARY_DIR}/lumoia32.efi --prefix /EFI/lumo
                           --directory ${CMAKE_BINARY_DIR}/i386-efi ${LUMO_IMAGE_MODULES}
                   DEPENDS kernel.elf lumo-mkimage ${LUMO_IMAGE_MODULE_FILES}
                           ${CMAKE_BINARY_DIR}/i386-efi/command.lst
                   COMMENT "Making lumoia32.efi")
add_custom_target(lumoia32 ALL DEPENDS ${CMAKE_BINARY_DIR}/lumoia32.efi)
# Through bootcore, the targets that make the list files and plug-ins.
add_dependencies(lumoia32 bootcore)

# Man pages: every docs/man/NAME.SECTION.scd becomes NAME.SECTION.
find_program(LUMO_SCDOC scdoc REQUIRED)
file(GLOB LUMO_MAN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.scd)
set(LUMO_MAN_PAGES "")
foreach(src ${LUMO_MAN_SOURCES})
  get_filename_component(page ${src} NAME_WLE)
  string(REGEX MATCH "[0-9]$" section ${page})
  if(NOT section)
    message(FATAL_ERROR "${src}: the name must end in the section, e.g. tool.1.scd")
  endif()
  set(out ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${LUMO_SCDOC} ${src} ${out}
                     DEPENDS ${src} VERBATIM
                     COMMENT "Converting the man page ${page}")
  list(APPEND LUMO_MAN_PAGES ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(lumo_man ALL DEPENDS ${LUMO_MAN_PAGES})

install(TARGETS lumo-mkimage lumo-editenv lumo-script-check lumo-mkpasswd DESTINATION ${CMAKE_INSTALL_BINDIR})
# The font maker is built natively by its own project (tools/mkfont/).
install(PROGRAMS ${LUMO_MKFONT} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/install/lumo-install
                 ${CMAKE_SOURCE_DIR}/tools/install/lumo-mkconfig
        DESTINATION ${CMAKE_INSTALL_BINDIR})

set(LUMO_TARGET_DESTINATION lib/lumo/i386-efi)
install(FILES ${CMAKE_BINARY_DIR}/bootcore.efi ${CMAKE_BINARY_DIR}/lumoia32.efi
              $<TARGET_FILE:kernel.elf>
        DESTINATION ${LUMO_TARGET_DESTINATION})
install(DIRECTORY ${CMAKE_BINARY_DIR}/i386-efi/ DESTINATION ${LUMO_TARGET_DESTINATION})
install(DIRECTORY ${CMAKE_BINARY_DIR}/i386-efi/licenses/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/licenses)
# Fonts and catalogs come from their own build rules; a build without them
# installs without them.
foreach(kind fonts locale)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/${kind}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/lumo/${kind}
          OPTIONAL)
endforeach()

# The Debian package: cpack -G DEB in the build tree.  The programs are
# 32-bit, and lumo-editenv and lumo-script-check are built on the kernel's
# host build with its sanitizers; the scripts need Python, mtools and sfdisk.
set(CPACK_PACKAGE_NAME lumo)
set(CPACK_PACKAGE_VENDOR "LUMO developers")
set(CPACK_PACKAGE_CONTACT "LUMO developers <lumo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "modular boot loader for 32-bit x86 UEFI machines")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3, mtools, fdisk, libc6-i386, lib32stdc++6, lib32gcc-s1, lib32asan8, lib32ubsan1, libfreetype6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "efibootmgr")
include(CPack)

# The tools as installed: each test file installs the build into a scratch
# prefix (or packages it) and runs the installed tools on real images.
foreach(t lumo_install lumo_mkconfig package)
  add_test(NAME tools.${t}
           COMMAND /usr/bin/python3 -m pytest ${CMAKE_SOURCE_DIR}/tests/tools/test_${t}.py
                   -p no:cacheprovider -q)
  set_tests_properties(tools.${t} PROPERTIES
                       ENVIRONMENT "LUMO_BUILD=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
endforeach()
