# Warnings on per target; CI adds -Werror through CFLAGS/CXXFLAGS.
function(morvex_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    endif()
endfunction()
