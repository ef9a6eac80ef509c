# Warnings are errors in our own code; third-party headers come in as system headers.
set(ORLAVINE_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own std::string operator+
# (GCC bug 105329, fixed in GCC 13): the overlap it describes cannot happen, and
# no attribute or rewrite at our call sites reliably avoids it. Only that
# diagnostic, only on GCC 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND ORLAVINE_WARNINGS -Wno-restrict)
endif()
# The audio code fixes float results exactly: no fused multiply-add contraction, no fast math.
add_compile_options(-ffp-contract=off -fno-fast-math)
