# The libraries the build takes from the system, through their packages' own CMake configs.
#
# nlohmann/json (board files): header-only. The cross build must not see the host's
# /usr/include, where glibc's headers would shadow mingw-w64's, so there its one folder is
# copied into the build tree and exposed alone.
if(CMAKE_CROSSCOMPILING)
    find_package(nlohmann_json 3 REQUIRED CONFIG NO_CMAKE_FIND_ROOT_PATH)
    get_target_property(QUENTAR_JSON_HOST_INCLUDE nlohmann_json::nlohmann_json
                        INTERFACE_INCLUDE_DIRECTORIES)
    find_path(QUENTAR_JSON_HEADER_DIR nlohmann/json.hpp PATHS ${QUENTAR_JSON_HOST_INCLUDE}
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    set(QUENTAR_JSON_INCLUDE ${CMAKE_BINARY_DIR}/third-party-include)
    file(COPY ${QUENTAR_JSON_HEADER_DIR}/nlohmann DESTINATION ${QUENTAR_JSON_INCLUDE})
    add_library(quentar_json INTERFACE)
    target_include_directories(quentar_json SYSTEM INTERFACE ${QUENTAR_JSON_INCLUDE})
else()
    find_package(nlohmann_json 3 REQUIRED CONFIG)
    add_library(quentar_json INTERFACE)
    target_link_libraries(quentar_json INTERFACE nlohmann_json::nlohmann_json)
endif()

# GoogleTest: the native build uses the installed package; the cross build compiles its
# sources with the mingw-w64 compilers (GOOGLETEST_SOURCE_DIR, found where Debian's
# googletest package puts them unless set).
if(QUENTAR_TESTS)
    if(CMAKE_CROSSCOMPILING)
        find_path(GOOGLETEST_SOURCE_DIR googletest/CMakeLists.txt
                  PATHS /usr/src/googletest NO_CMAKE_FIND_ROOT_PATH REQUIRED
                  DOC "GoogleTest's source tree, built with the cross compilers")
        set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
        add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    else()
        find_package(GTest REQUIRED CONFIG)
        include(GoogleTest)
    endif()
endif()
if(QUENTAR_BENCH AND NOT WIN32)
    find_package(benchmark REQUIRED CONFIG)
endif()
