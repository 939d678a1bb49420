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

# "$<LINK_LIBRARY:AS_NEEDED,lib>": a library that a program records as needed only when
#   something it links uses it, for a static library's dependency that only some of
#   the library's objects have.
set(CMAKE_LINK_LIBRARY_USING_AS_NEEDED "LINKER:--push-state,--as-needed" "<LINK_ITEM>" "LINKER:--pop-state")
set(CMAKE_LINK_LIBRARY_USING_AS_NEEDED_SUPPORTED TRUE)

# The folder the package installs the modules in, relative to the executable's prefix:
# one below lib/<package>, so that the package does not run ldconfig for objects no
# other program loads.
set(OSTREL_MODULE_SUBDIR lib/ostrel-client/modules)

# ostrel_module(target FILE name SOURCES... [DEPS ...] FOR library MACRO macro)
#   A module opened with dlopen on first use, name.so, whose C entry point is all it
#   exports: the static libraries inside keep their symbols to themselves. `library`
#   compiles the two places module::file chooses from as `macro`_INSTALLED (the
#   packaged module, OSTREL_MODULE_SUBDIR/name.so beside the installed executable) and
#   `macro`_BUILT (this build folder's, `macro`_BUILD_ROOT, taken only by its own
#   programs). Whatever links the library runs the module: it is built with it.
#   cmake/packaging.cmake installs every such module.
function(ostrel_module target)
  cmake_parse_arguments(A "" "FILE;FOR;MACRO" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${A_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${A_FILE}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # libc recorded as needed even by a module that calls only its own libraries, as
  # every shared object in a package must be.
  target_link_libraries(${target} PRIVATE ${A_DEPS} -Wl,--no-as-needed,-lc,--as-needed)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed)
  target_compile_definitions(${A_FOR} PRIVATE ${A_MACRO}_INSTALLED="${OSTREL_MODULE_SUBDIR}/${A_FILE}.so"
    ${A_MACRO}_BUILT="$<TARGET_FILE:${target}>" ${A_MACRO}_BUILD_ROOT="${CMAKE_BINARY_DIR}")
  add_dependencies(${A_FOR} ${target})
  set_property(GLOBAL APPEND PROPERTY OSTREL_MODULES ${target})
endfunction()

# ostrel_start_order(target)
#   Links a client executable with lld, the functions its start runs first and together
#   (src/start_order.txt, written by tools/start_order/generate; every function has a
#   section of its own). The kernel maps the pages around each page of code a process
#   faults in, so code the start runs scattered over the program would have most of the
#   program resident; together, the start keeps about what it runs.
function(ostrel_start_order target)
  set(order ${CMAKE_SOURCE_DIR}/src/start_order.txt)
  target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${order}
    LINKER:--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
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
