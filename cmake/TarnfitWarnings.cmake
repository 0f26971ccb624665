# tarnfit_target_warnings(TARGET): the warnings every target of the project is
# built with, at target scope. With TARNFIT_WERROR (CI) they are errors.
option(TARNFIT_WERROR "Treat compiler warnings as errors" OFF)

function(tarnfit_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports overlaps inside std::string that cannot happen (GCC bug 105329).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TARNFIT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
