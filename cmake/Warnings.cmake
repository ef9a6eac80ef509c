# Warnings are errors in our own code; third-party headers come in as system headers.
set(ORLAVINE_WARNINGS -Wall -Wextra -Wpedantic -Werror)
# The audio code fixes float results exactly: no fused multiply-add contraction, no fast math.
add_compile_options(-ffp-contract=off -fno-fast-math)
