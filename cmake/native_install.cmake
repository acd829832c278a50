# Installing the Linux build, and its Debian package:
#   bin/quentar                 the host tool (when tools/ defines quentar_tool)
#   lib/libquentar.so.1         the library, which binds the default backend's libvivuzore.so
#   lib/quentar/NAME/           each backend's libvivuzore.so, and but for the default one a
#                               copy of the library beside it (the backends' own rules,
#                               backends/CMakeLists.txt)
#   include/quentar.h           the public header
#   lib/cmake/quentar/          find_package(quentar): the imported target quentar::quentar
#   lib/pkgconfig/quentar.pc    pkg-config --cflags --libs quentar
#   share/quentar/boards/       board files for the simulated PC
# (lib/ is CMAKE_INSTALL_LIBDIR.) The build tree holds the same layout, so the tool finds its
# libraries there too. `cpack -G DEB` in the build folder packs it all under /usr.
include(CMakePackageConfigHelpers)

if(TARGET quentar_tool)
    set_target_properties(quentar_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTAR_BUILD_BINDIR})
    install(TARGETS quentar_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

add_custom_target(quentar_boards ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/boards
            ${CMAKE_BINARY_DIR}/${QUENTAR_BOARDS_DATADIR})

install(TARGETS quentar EXPORT quentarTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/include/quentar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/boards/ DESTINATION ${QUENTAR_BOARDS_DATADIR}
        FILES_MATCHING PATTERN "*.json")

# The CMake package.
set(QUENTAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quentar)
install(EXPORT quentarTargets NAMESPACE quentar:: DESTINATION ${QUENTAR_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/quentarConfig.cmake.in
    ${CMAKE_BINARY_DIR}/quentarConfig.cmake INSTALL_DESTINATION ${QUENTAR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quentarConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quentarConfig.cmake ${CMAKE_BINARY_DIR}/quentarConfigVersion.cmake
        DESTINATION ${QUENTAR_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so any prefix will do.
file(RELATIVE_PATH QUENTAR_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_SOURCE_DIR}/cmake/quentar.pc.in ${CMAKE_BINARY_DIR}/quentar.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quentar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quentar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Asks whether a Super I/O chip, SMBus monitor or storage controller mode is present")
set(CPACK_PACKAGE_CONTACT "QUENTAR developers <quentar@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
