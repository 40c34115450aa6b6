# `cmake --build BUILD --target deb`: the Debian packages libmorvex2, libmorvex-dev, morvex and
# python3-morvex in BUILD/packages, made by cmake/debian/make_debs.sh from a build of these
# sources for /usr (in BUILD/deb), with the same compilers.
find_program(MORVEX_DPKG_DEB dpkg-deb)
find_program(MORVEX_BASH_FOR_DEB bash)
if(MORVEX_DPKG_DEB AND MORVEX_BASH_FOR_DEB)
    # The symbols file of libmorvex2: a line for each function of the one export list, with the
    # version being packaged (the list does not say in which version each function came).
    set(_morvex_def "${PROJECT_SOURCE_DIR}/src/engine/morvex.def")
    morvex_read_exports("${_morvex_def}" _morvex_exports)
    set(_morvex_symbols "libmorvex.so.${MORVEX_SOVERSION} libmorvex${MORVEX_SOVERSION} #MINVER#\n")
    string(APPEND _morvex_symbols "* Build-Depends-Package: libmorvex-dev\n")
    foreach(_name IN LISTS _morvex_exports)
        string(APPEND _morvex_symbols " ${_name}@Base ${PROJECT_VERSION}\n")
    endforeach()
    set(MORVEX_DEB_SYMBOLS "${PROJECT_BINARY_DIR}/libmorvex${MORVEX_SOVERSION}.symbols")
    file(WRITE "${MORVEX_DEB_SYMBOLS}" "${_morvex_symbols}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${_morvex_def}")

    add_custom_target(deb
        COMMAND "${MORVEX_BASH_FOR_DEB}" "${PROJECT_SOURCE_DIR}/cmake/debian/make_debs.sh"
            "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/deb" "${PROJECT_BINARY_DIR}/packages"
            "${PROJECT_VERSION}" "${MORVEX_DEB_SYMBOLS}"
            -G "${CMAKE_GENERATOR}"
            "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}"
        COMMENT "Writing the Debian packages into ${PROJECT_BINARY_DIR}/packages"
        USES_TERMINAL
        VERBATIM)
endif()
