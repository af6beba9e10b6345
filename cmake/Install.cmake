# What `cmake --install build --prefix P` installs: the product, the files it
# finds from its own location, and what C clients of libmorvenvisa.so need.
#
#   P/bin/morven
#   P/lib/libmorven.so, libmorvenui.so, libmorvenvisa.so
#   P/share/morven/visaio.uir, morven-host.uir, CRmorven.hlp, CR-visa.hlp, devices/default.yaml
#   P/include/morven/visa.h, visatype.h
#   P/lib/pkgconfig/morvenvisa.pc          (cflags: #include <visa.h>)
#   P/lib/cmake/MorvenVisa/                (find_package(MorvenVisa): MorvenVisa::visa)
#   P/share/applications/morven.desktop
#   P/share/icons/hicolor/scalable/apps/morven.svg
#
# The folders are fixed (lib/, never a multiarch folder): the programs find
# their files at ../share/morven from their own folder (docs/host.md), and the
# RPATHs are relative to the binaries, so the installed prefix can move.
# Test programs, test doubles (fake VISA libraries, the libmorvenvisa.so
# variants), benchmarks, fuzz targets and build tools are not installed.
include(CMakePackageConfigHelpers)

set(MORVEN_INSTALL_BINDIR bin)
set(MORVEN_INSTALL_LIBDIR lib)
set(MORVEN_INSTALL_DATADIR share/morven)
set(MORVEN_INSTALL_INCLUDEDIR include)
set(MORVEN_INSTALL_CMAKEDIR ${MORVEN_INSTALL_LIBDIR}/cmake/MorvenVisa)

# ---- programs and libraries
set_target_properties(morven_app PROPERTIES INSTALL_RPATH "$ORIGIN/../${MORVEN_INSTALL_LIBDIR}")
set_target_properties(morvenlib morvenui morvenvisa PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS morven_app RUNTIME DESTINATION ${MORVEN_INSTALL_BINDIR})
install(TARGETS morvenlib morvenui LIBRARY DESTINATION ${MORVEN_INSTALL_LIBDIR})
set_target_properties(morvenvisa PROPERTIES EXPORT_NAME visa)
install(TARGETS morvenvisa EXPORT MorvenVisaTargets
        LIBRARY DESTINATION ${MORVEN_INSTALL_LIBDIR})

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
        DESTINATION ${MORVEN_INSTALL_INCLUDEDIR}/morven)
configure_file(${CMAKE_CURRENT_LIST_DIR}/morvenvisa.pc.in ${CMAKE_BINARY_DIR}/install/morvenvisa.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/morvenvisa.pc
        DESTINATION ${MORVEN_INSTALL_LIBDIR}/pkgconfig)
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

# ---- the desktop entry and its icon
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/morven.desktop
        DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/morven.svg
        DESTINATION share/icons/hicolor/scalable/apps)
