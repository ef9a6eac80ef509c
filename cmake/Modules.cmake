# One static library per module: every .cpp in src/<module>/ (not in subfolders).
# orlavine_module(NAME DEPS ...) builds orlavine_<name> and links what it names.
function(orlavine_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    # Headers only (interfaces).
    add_library(orlavine_${name} INTERFACE)
    target_include_directories(orlavine_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(orlavine_${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(orlavine_${name} STATIC ${sources})
  target_include_directories(orlavine_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(orlavine_${name} PRIVATE ${ORLAVINE_WARNINGS})
  target_link_libraries(orlavine_${name} PUBLIC ${M_DEPS})
endfunction()

# A GoogleTest program per test folder: every *_test.cpp in tests/<name>/.
function(orlavine_test_folder name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_compile_options(${name}_tests PRIVATE ${ORLAVINE_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} orlavine_testing GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests
    PROPERTIES LABELS unit
    DISCOVERY_TIMEOUT 60)
  # Further labels go on the folder: a list given to the discovered tests' properties
  # reaches them split into separate arguments, of which only the first is a label.
  if(T_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${T_LABELS})
  endif()
  if("threaded" IN_LIST T_LABELS)
    add_dependencies(threaded_tests ${name}_tests)
  endif()
endfunction()
