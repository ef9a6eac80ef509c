# Embeds the web interface's distribution folder into a library: a small tool
# compresses every file with Brotli into a generated source. The step runs on
# every build and rewrites its output only when the files changed, so a folder
# produced during the build (target ui_dist) is picked up.
set(ORLAVINE_UI_DIST "${PROJECT_SOURCE_DIR}/ui/dist" CACHE PATH
  "Folder of the built web interface to embed (a fixture page is embedded while it has no index.html)")

add_executable(orlavine_embed_assets "${PROJECT_SOURCE_DIR}/src/ui_assets/tool/embed_assets.cpp")
target_compile_options(orlavine_embed_assets PRIVATE ${ORLAVINE_WARNINGS})
target_link_libraries(orlavine_embed_assets PRIVATE PkgConfig::BROTLI)

function(_orlavine_embed_after_ui generator)
  if(TARGET ui_dist)
    add_dependencies(${generator} ui_dist)
  endif()
endfunction()

function(orlavine_embed_assets target)
  cmake_parse_arguments(E "" "DIST;FALLBACK" "" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_files.cpp")
  add_custom_target(${target}_embed
    COMMAND orlavine_embed_assets "${E_DIST}" "${E_FALLBACK}" "${out}"
    BYPRODUCTS "${out}"
    COMMENT "Embedding the web interface files"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  add_dependencies(${target} ${target}_embed)
  # The top-level list adds ui/ before src/, so its target is known here.
  _orlavine_embed_after_ui(${target}_embed)
endfunction()
