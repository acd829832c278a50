# CPack's Debian script (found here first through CPACK_MODULE_PATH), and one change to what
# it makes. CPack writes a postinst and a postrm that call ldconfig into every package with a
# shared library in /usr/lib or a folder of it. Debian runs ldconfig through the trigger that
# a package's triggers file activates instead, once for all the packages of a run, and wants
# no maintainer script that calls it (lintian: maintscript-calls-ldconfig). So a package whose
# control files bring a triggers file gets neither script.
include(${CMAKE_ROOT}/Modules/Internal/CPack/CPackDeb.cmake)

foreach(quentar_control_file IN LISTS GEN_CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
    get_filename_component(quentar_control_file ${quentar_control_file} NAME)
    if(quentar_control_file STREQUAL "triggers")
        set(GEN_CPACK_DEBIAN_GENERATE_POSTINST 0)
        set(GEN_CPACK_DEBIAN_GENERATE_POSTRM 0)
    endif()
endforeach()
unset(quentar_control_file)
