# ostrel_library(name SOURCES... [DEPS ...] [PKG ...])
#   A static library ostrel_<name> from libs/<name>/src, headers in libs/<name>/include,
#   alias ostrel::<name>. PKG names pkg-config modules linked as imported targets.
function(ostrel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PKG" ${ARGN})
  add_library(ostrel_${name} STATIC ${A_SOURCES})
  add_library(ostrel::${name} ALIAS ostrel_${name})
  target_include_directories(ostrel_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(ostrel_${name} PUBLIC ${A_DEPS})
  foreach(pkg IN LISTS A_PKG)
    string(MAKE_C_IDENTIFIER ${pkg} id)
    pkg_check_modules(PKG_${id} REQUIRED IMPORTED_TARGET ${pkg})
    target_link_libraries(ostrel_${name} PUBLIC PkgConfig::PKG_${id})
  endforeach()
endfunction()

# ostrel_tests(name SOURCES... [DEPS ...] [LABELS ...] [SERIAL])
#   A GoogleTest executable <name> whose cases are registered with CTest at test time.
#   Label "unit" (the default) runs under the sanitizer preset too; "e2e" and "slow"
#   mark tests that need real services or windows. SERIAL cases run with no other test
#   beside them: they measure timing that a loaded machine blurs.
function(ostrel_tests name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(serial "")
  if(A_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ${serial}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()
