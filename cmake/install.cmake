# Installs what a CAD host builds against: the shared library, its C header, a CMake
# package (find_package(dovrakin) gives the imported target dovrakin::dovrakin_core)
# and a pkg-config file, in the usual places under the install prefix.
include(GNUInstallDirs)

install(TARGETS dovrakin_core EXPORT dovrakinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/dovrakin_core.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(dovrakin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/dovrakin)
install(EXPORT dovrakinTargets NAMESPACE dovrakin:: DESTINATION ${dovrakin_cmake_dir})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/dovrakinConfig.cmake DESTINATION ${dovrakin_cmake_dir})

# The pkg-config file names its prefix relative to its own folder, so the
# installed tree can be moved (or installed with --prefix) as a whole.
file(RELATIVE_PATH dovrakin_pc_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dovrakin.pc.in ${PROJECT_BINARY_DIR}/dovrakin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dovrakin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
