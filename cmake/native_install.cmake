# Installing the Linux build, and its Debian packages. Every installed file belongs to one
# install component, and `cpack -G DEB` makes one package of each, the way Debian splits a
# library and its tool (lib/ is CMAKE_INSTALL_LIBDIR, lib/x86_64-linux-gnu on Debian):
#
#   package         component  files
#   quentar         tool       bin/quentar, share/man/man1/quentar.1.gz,
#                              share/quentar/quentar-output.schema.json
#   libquentar1     runtime    lib/libquentar.so.1 and the file it names, and the default
#                              backend's lib/quentar/linux/libvivuzore.so, which it binds
#   libquentar-dev  dev        include/quentar.h, lib/libquentar.so, lib/pkgconfig/quentar.pc,
#                              lib/cmake/quentar/ (find_package(quentar)), share/man/man3/
#   quentar-NAME    NAME       every other backend's lib/quentar/NAME/ (its libvivuzore.so and
#                              a copy of libquentar.so.1); quentar-sim also share/quentar/boards/
#
# (backends/CMakeLists.txt installs the backends.) The build tree holds the same layout, so the
# tool finds its libraries and data there too. The packages install under /usr whatever prefix
# the build was configured with; what names the prefix (the pkg-config file, the manual pages)
# is configured when it is installed (quentar_install_configured).
include(CMakePackageConfigHelpers)

set(QUENTAR_MAINTAINER "QUENTAR developers <noreply@quentar.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages: a name and a mail address")
set(QUENTAR_RUNTIME_PACKAGE libquentar${PROJECT_VERSION_MAJOR})
set(QUENTAR_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
set(QUENTAR_BUILD_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
# The date of this version, from its changelog entry ("30 Dec 2026"), for the manual pages.
file(STRINGS ${QUENTAR_DEBIAN_DIR}/changelog QUENTAR_RELEASE_DATE REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^.*, ([0-9]+ [A-Za-z]+ [0-9]+) .*$" "\\1" QUENTAR_RELEASE_DATE
       "${QUENTAR_RELEASE_DATE}")

# quentar_install_configured(TEMPLATE DESTINATION dir COMPONENT component [NAME name] [GZIP]
#                            [ALIASES name...])
# Installs TEMPLATE into dir as NAME (the template's name less .in), configured with @ONLY when
# it is installed (cmake/install_configured.cmake): @CMAKE_INSTALL_PREFIX@ is the prefix it is
# installed under, and the variables listed here have their configured values.
set(QUENTAR_INSTALL_CONFIGURED_VARIABLES PROJECT_VERSION QUENTAR_RELEASE_DATE
    CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR QUENTAR_BACKENDS_LIBDIR QUENTAR_DATADIR
    QUENTAR_BOARDS_DATADIR)
function(quentar_install_configured template)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GZIP" "DESTINATION;COMPONENT;NAME" "ALIASES")
    if(NOT arg_NAME)
        get_filename_component(arg_NAME ${template} NAME)
        string(REGEX REPLACE "\\.in$" "" arg_NAME ${arg_NAME})
    endif()
    set(gzip OFF)
    if(arg_GZIP)
        set(gzip ON)
    endif()
    set(settings)
    foreach(variable IN LISTS QUENTAR_INSTALL_CONFIGURED_VARIABLES)
        string(APPEND settings " \"${variable}=${${variable}}\"")
    endforeach()
    install(CODE "include(\"${CMAKE_SOURCE_DIR}/cmake/install_configured.cmake\")
quentar_install_configured_file(\"${template}\" \"${CMAKE_BINARY_DIR}/installed\"
    \"${arg_DESTINATION}\" \"${arg_NAME}\" ${gzip} \"${arg_ALIASES}\"${settings})"
            COMPONENT ${arg_COMPONENT})
endfunction()

# ---- The tool ----

if(TARGET quentar_tool)
    set_target_properties(quentar_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTAR_BUILD_BINDIR})
    install(TARGETS quentar_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()
set(QUENTAR_SCHEMA ${CMAKE_SOURCE_DIR}/docs/quentar-output.schema.json)
install(FILES ${QUENTAR_SCHEMA} DESTINATION ${QUENTAR_DATADIR} COMPONENT tool)

# quentar(1): its source with the sections that the tool's own --help gives
# (cmake/manual_page.py), made when the tool is built.
find_package(Python3 COMPONENTS Interpreter)
if(TARGET quentar_tool AND Python3_Interpreter_FOUND)
    set(page ${CMAKE_BINARY_DIR}/man/quentar.1.in)
    set(source ${CMAKE_SOURCE_DIR}/docs/man/quentar.1.in)
    add_custom_command(OUTPUT ${page}
        COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/manual_page.py
                $<TARGET_FILE:quentar_tool> ${source} ${page} ${CMAKE_BINARY_DIR}
        DEPENDS quentar_tool ${source} ${CMAKE_SOURCE_DIR}/cmake/manual_page.py)
    add_custom_target(quentar_manual_page ALL DEPENDS ${page})
    quentar_install_configured(${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool
                               GZIP)
elseif(TARGET quentar_tool)
    message(WARNING "No Python 3 interpreter: quentar(1) cannot be made from quentar --help")
endif()

# ---- The library, its development files ----

install(TARGETS quentar EXPORT quentarTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/quentar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)

# The CMake package.
set(QUENTAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quentar)
install(EXPORT quentarTargets NAMESPACE quentar:: DESTINATION ${QUENTAR_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/quentarConfig.cmake.in
    ${CMAKE_BINARY_DIR}/quentarConfig.cmake INSTALL_DESTINATION ${QUENTAR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/quentarConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/quentarConfig.cmake ${CMAKE_BINARY_DIR}/quentarConfigVersion.cmake
        DESTINATION ${QUENTAR_CMAKE_DIR} COMPONENT dev)

# The pkg-config file names the prefix it is installed under: /usr in the package, where
# pkg-config leaves out the system's own folders (-I/usr/include would come before the
# compiler's own headers, which include_next the C library's).
quentar_install_configured(${CMAKE_SOURCE_DIR}/cmake/quentar.pc.in
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
quentar_install_configured(${CMAKE_SOURCE_DIR}/docs/man/VORTIoControl.3.in
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev GZIP ALIASES QuentarTakeRefusals.3)

# ---- The simulated PC's boards, and the data in the build tree ----

install(DIRECTORY ${CMAKE_SOURCE_DIR}/boards/ DESTINATION ${QUENTAR_BOARDS_DATADIR}
        COMPONENT sim FILES_MATCHING PATTERN "*.json")
add_custom_target(quentar_data ALL
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/boards
            ${CMAKE_BINARY_DIR}/${QUENTAR_BOARDS_DATADIR}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUENTAR_SCHEMA}
            ${CMAKE_BINARY_DIR}/${QUENTAR_DATADIR})

# ---- The Debian packages ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quentar)
set(CPACK_PACKAGE_VENDOR "QUENTAR developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
get_property(backend_components GLOBAL PROPERTY QUENTAR_BACKEND_COMPONENTS)
set(CPACK_COMPONENTS_ALL tool runtime dev ${backend_components})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENTAR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE quentar)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# CPack's own Debian script, wrapped so that ldconfig runs from the trigger
# (cmake/cpack/Internal/CPack/CPackDeb.cmake).
set(CPACK_MODULE_PATH ${CMAKE_SOURCE_DIR}/cmake/cpack)

set(version "${PROJECT_VERSION}")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME quentar)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${QUENTAR_RUNTIME_PACKAGE} (= ${version})")
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS quentar-sim)
set(CPACK_DEBIAN_TOOL_DESCRIPTION [[
tells whether Super I/O chips, SMBus monitors and storage modes are present
quentar asks libquentar, the way a host program does, whether a chip, a chip
function or a controller mode is present on this PC, and prints each query
with its answer: Super I/O chips and their functions behind the configuration
ports 0x2E and 0x4E, a card reader, the hardware monitor behind a mainboard's
SMBus host, and the modes of storage controllers in PCI configuration space.

quentar --survey asks every question and shows what is present, grouped by
kind; --trace shows each access under its answer, and --json writes one
document. The Super I/O and SMBus questions need root, which /dev/port needs;
the storage questions are answered from sysfs for any user. quentar --help
says what each kind of query writes to the hardware.
]])

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QUENTAR_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION [[
library that tells whether a chip or a controller mode is present
libquentar answers one question for a host program, through one call:
is the chip, chip function or controller mode that a query string names
(ITE_IT8705F, ULI_AHCI, WINBOND_W83L518D_SD, ...) present on this PC? It
answers 1 or 0 after short, fixed register conversations with Super I/O
chips, SMBus host controllers and PCI configuration space.

This package holds the library and the hardware-access library that it
loads from its private folder, which reaches the hardware through the
kernel's interfaces: byte ports through /dev/port, PCI configuration space
through sysfs, and the ports that kernel drivers have claimed from
/proc/ioports, which it leaves alone.
]])
# The library's dependency, for what links it (policy 8.6), and ldconfig through the trigger.
file(WRITE ${QUENTAR_BUILD_DEBIAN_DIR}/shlibs
     "libquentar ${PROJECT_VERSION_MAJOR} ${QUENTAR_RUNTIME_PACKAGE} (>= ${version})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${QUENTAR_BUILD_DEBIAN_DIR}/shlibs ${QUENTAR_DEBIAN_DIR}/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquentar-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${QUENTAR_RUNTIME_PACKAGE} (= ${version})")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS quentar-sim)
set(CPACK_DEBIAN_DEV_DESCRIPTION [[
development files of libquentar, which tells whether a chip is present
libquentar answers one question for a host program, through one call:
is the chip, chip function or controller mode that a query string names
present on this PC?

This package holds what programs that call it are built with: the C header
quentar.h (for C89 and later, and C++11 and later), the link to the library,
its pkg-config file (pkg-config --cflags --libs quentar), its CMake package
(find_package(quentar), the target quentar::quentar) and the manual page
VORTIoControl(3).
]])

set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SIM_DESCRIPTION [[
simulated PC for testing programs that use libquentar
A stand-in for libquentar's hardware-access library that plays the machine
a board file describes: its Super I/O chips, SMBus hosts with their devices,
and PCI configuration space. A program that asks libquentar gets the answers
that machine would give, and every access is recorded; no hardware is
touched.

This package holds the simulated PC with a copy of libquentar beside it, in
libquentar's private folder (quentar --board FILE asks it; a program loads
that copy by its path), and the board files of the shipped machines in
/usr/share/quentar/boards/.
]])

# Each package's copyright and changelog (policy 12.5, 12.7), in the packages only.
set(changelog ${QUENTAR_BUILD_DEBIAN_DIR}/changelog)
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${QUENTAR_DEBIAN_DIR}/changelog ${changelog}
    COMMAND gzip -9nf ${changelog}
    DEPENDS ${QUENTAR_DEBIAN_DIR}/changelog)
add_custom_target(quentar_debian_changelog ALL DEPENDS ${changelog}.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    if(NOT package)
        set(package ${CPACK_PACKAGE_NAME}-${component})
    endif()
    install(FILES ${QUENTAR_DEBIAN_DIR}/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
