# The library's one export list is the module-definition file of the Windows build,
# src/engine/morvex.def: the lines after EXPORTS name one function each, "Name @ordinal"; ';'
# starts a comment. Included by the build (for the ELF version script) and by check_symbols.cmake.

# Sets OUT to the exported names of DEF, in file order.
function(morvex_read_exports def out)
    file(STRINGS "${def}" def_lines)
    set(names "")
    set(in_exports FALSE)
    foreach(line IN LISTS def_lines)
        string(REGEX REPLACE ";.*" "" line "${line}")
        string(STRIP "${line}" line)
        if(line STREQUAL "")
            continue()
        elseif(line STREQUAL "EXPORTS")
            set(in_exports TRUE)
        elseif(line MATCHES "^[A-Z]+( |$)" AND NOT line MATCHES "@")
            set(in_exports FALSE)
        elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+@[0-9]+")
            list(APPEND names "${CMAKE_MATCH_1}")
        elseif(in_exports)
            message(FATAL_ERROR "${def}: cannot read the export line '${line}'")
        endif()
    endforeach()
    if(names STREQUAL "")
        message(FATAL_ERROR "${def} lists no exports")
    endif()
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Links TARGET with a version script, written from DEF, that makes the listed functions global
# and every other symbol local: the visibility attributes hide the library's own code, the script
# also what the headers of the C++ library instantiate in it (a Debug build keeps some of those
# as GNU unique symbols, which visibility does not hide). The script names no version node, so the
# symbols stay unversioned as before.
function(morvex_link_export_list target def)
    morvex_read_exports("${def}" names)
    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${def}")
    set(script "/* Written by the build from ${shown}: edit that file. */\n{\n  global:\n")
    foreach(name IN LISTS names)
        string(APPEND script "    ${name};\n")
    endforeach()
    string(APPEND script "  local:\n    *;\n};\n")
    set(path "${PROJECT_BINARY_DIR}/morvex.map")
    file(CONFIGURE OUTPUT "${path}" CONTENT "${script}" @ONLY)
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${path}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${path}")
endfunction()
