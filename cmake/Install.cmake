# SPDX-License-Identifier: MIT
# What `cmake --install build --prefix P` installs: the product, the files it
# finds from its own location, and what C clients of libmorvenvisa.so need.
# The folders are GNUInstallDirs' (LIBDIR is lib, or lib/<multiarch> under
# /usr on Debian):
#
#   P/bin/morven
#   P/LIBDIR/libmorvenvisa.so.1.<version>, libmorvenvisa.so.1, libmorvenvisa.so
#   P/LIBDIR/morven/libmorven.so, libmorvenui.so   (private to morven)
#   P/LIBDIR/morven/libmorvenvisa.so -> ../libmorvenvisa.so.1   (the bundled
#                                   VISA library, which morven looks for beside libmorven.so)
#   P/share/morven/visaio.uir, morven-host.uir, CRmorven.hlp, CR-visa.hlp, devices/default.yaml
#   P/include/morven/visa.h, visatype.h
#   P/LIBDIR/pkgconfig/morvenvisa.pc       (cflags: #include <visa.h>)
#   P/LIBDIR/cmake/MorvenVisa/             (find_package(MorvenVisa): MorvenVisa::visa)
#   P/bin/morven-serve, P/lib/systemd/system/morven-serve.service
#   P/share/applications/morven.desktop
#   P/share/metainfo/org.morven.Morven.metainfo.xml
#   P/share/icons/hicolor/scalable/apps/morven.svg
#   P/share/man/man1/morven.1.gz, morven-serve.1.gz, P/share/man/man7/morvenvisa.7.gz
#   P/share/doc/morven/LICENSE, copyright, changelog.gz
#
# The programs find their files from their own folder (docs/host.md,
# morven/installdirs.h) and the RUNPATHs are relative to the binaries
# ($ORIGIN), so the installed prefix can move. `cmake --install --strip`
# strips the binaries. Test programs, test doubles (fake VISA libraries, the
# libmorvenvisa.so variants), benchmarks, fuzz targets and build tools are
# not installed.
include(CMakePackageConfigHelpers)

set(MORVEN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/MorvenVisa)
set(MORVEN_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(MORVEN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/morven)

# ---- programs and libraries
set_target_properties(morven_app PROPERTIES INSTALL_RPATH "$ORIGIN/${MORVEN_INSTALL_BINDIR_TO_PRIVATE_LIBDIR}")
set_target_properties(morvenlib morvenui PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS morven_app morven_serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS morvenlib morvenui LIBRARY DESTINATION ${MORVEN_INSTALL_PRIVATE_LIBDIR})
set_target_properties(morvenvisa PROPERTIES EXPORT_NAME visa)
install(TARGETS morvenvisa EXPORT MorvenVisaTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# morven falls back to the libmorvenvisa.so beside libmorven.so when no VISA
# library loads under the usual name: a link to the public one.
get_target_property(morvenvisa_soversion morvenvisa SOVERSION)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install/private)
file(CREATE_LINK ../libmorvenvisa.so.${morvenvisa_soversion} ${CMAKE_BINARY_DIR}/install/private/libmorvenvisa.so
     SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/private/libmorvenvisa.so DESTINATION ${MORVEN_INSTALL_PRIVATE_LIBDIR})

# ---- the files the programs find from their own location
install(FILES ${PROJECT_SOURCE_DIR}/resources/visaio.uir
              ${PROJECT_SOURCE_DIR}/resources/morven-host.uir
              ${MORVEN_PRODUCT_DIR}/CRmorven.hlp
              ${MORVEN_PRODUCT_DIR}/CR-visa.hlp
        DESTINATION ${MORVEN_INSTALL_DATADIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/devices/default.yaml
        DESTINATION ${MORVEN_INSTALL_DATADIR}/devices)

# ---- VISA clients: the header, pkg-config, the CMake package
install(FILES ${PROJECT_SOURCE_DIR}/include/morven/visa.h ${PROJECT_SOURCE_DIR}/include/morven/visatype.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morven)
# The pkg-config file names its folders relative to its own (the prefix
# can move); for /usr (a distribution's package) it names /usr itself, so
# that pkg-config leaves out the system's own folders (-L, -I).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MORVEN_PC_PREFIX_PATH /usr)
else()
  file(RELATIVE_PATH MORVEN_PC_PREFIX /prefix/${MORVEN_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" MORVEN_PC_PREFIX "${MORVEN_PC_PREFIX}")
  set(MORVEN_PC_PREFIX_PATH "\${pcfiledir}/${MORVEN_PC_PREFIX}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/morvenvisa.pc.in ${CMAKE_BINARY_DIR}/install/morvenvisa.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/morvenvisa.pc
        DESTINATION ${MORVEN_INSTALL_PKGCONFIGDIR})
install(EXPORT MorvenVisaTargets NAMESPACE MorvenVisa::
        FILE MorvenVisaTargets.cmake DESTINATION ${MORVEN_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MorvenVisaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/MorvenVisaConfig.cmake
  INSTALL_DESTINATION ${MORVEN_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/MorvenVisaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/MorvenVisaConfig.cmake
              ${CMAKE_BINARY_DIR}/install/MorvenVisaConfigVersion.cmake
        DESTINATION ${MORVEN_INSTALL_CMAKEDIR})

# ---- morven-serve's systemd unit
install(FILES ${CMAKE_BINARY_DIR}/install/morven-serve.service DESTINATION lib/systemd/system)

# ---- the desktop entry, its AppStream metainfo and its icon
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/morven.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/org.morven.Morven.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/morven.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

# ---- manual pages (with the project's version, compressed as distributions
# ship them) and the licence
set(morven_man_pages morven.1 morven-serve.1 morvenvisa.7)
find_program(MORVEN_GZIP gzip)
set(morven_man_files "")
foreach(page ${morven_man_pages})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  morven_require_files(${PROJECT_SOURCE_DIR}/docs/man/${page}.in)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  if(MORVEN_GZIP)
    # -n: no name or time stamp in the file, the same bytes on every build.
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${MORVEN_GZIP} -9nc ${CMAKE_BINARY_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${CMAKE_BINARY_DIR}/man/${page}
      COMMENT "Compressing the manual page ${page}")
    list(APPEND morven_man_files ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()
add_custom_target(morven_man_pages ALL DEPENDS ${morven_man_files})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${MORVEN_INSTALL_DOCDIR})
if(MORVEN_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/changelog.gz
    COMMAND ${MORVEN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/install/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the change log")
  add_custom_target(morven_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/install/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/install/changelog.gz DESTINATION ${MORVEN_INSTALL_DOCDIR})
endif()

# ---- uninstall: removes what the last `cmake --install` of this build
# folder installed (install_manifest.txt), and the folders left empty.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/Uninstall.cmake
  COMMENT "Removing what install_manifest.txt lists"
  VERBATIM)
