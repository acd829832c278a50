# Run by the install step (quentar_install_configured, cmake/native_install.cmake): installs a
# template configured when it is installed, so that @CMAKE_INSTALL_PREFIX@ in it is the prefix
# it is installed under (/usr in the Debian packages, whatever the build was configured with).
# The other variables it names are the configure step's, handed on as NAME=VALUE.
#
#   quentar_install_configured_file(TEMPLATE STAGING DESTINATION NAME GZIP ALIASES
#                                   [NAME=VALUE...])
# GZIP: the file is installed as NAME.gz, compressed as Debian wants it (gzip -9n). ALIASES: a
# list of names that are installed as symbolic links to it (manual pages' other names).
function(quentar_install_configured_file template staging destination name gzip aliases)
    foreach(setting IN LISTS ARGN)
        string(FIND "${setting}" "=" equals)
        string(SUBSTRING "${setting}" 0 ${equals} variable)
        math(EXPR equals "${equals} + 1")
        string(SUBSTRING "${setting}" ${equals} -1 value)
        set(${variable} "${value}")
    endforeach()
    # One folder per place it is installed to, so that installs at once do not share a file.
    string(MD5 place "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(folder ${staging}/${place})
    set(file ${folder}/${name})
    configure_file(${template} ${file} @ONLY)
    if(gzip)
        execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "gzip -9n ${file} failed")
        endif()
        string(APPEND file .gz)
        list(TRANSFORM aliases APPEND .gz)
    endif()
    get_filename_component(target ${file} NAME)
    set(links)
    foreach(alias IN LISTS aliases)
        file(CREATE_LINK ${target} ${folder}/${alias} SYMBOLIC)
        list(APPEND links ${folder}/${alias})
    endforeach()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE
         FILES ${file} ${links})
    # The install's record of what it installed (install_manifest.txt) is the caller's.
    set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()
