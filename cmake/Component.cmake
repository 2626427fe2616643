# Helpers that declare components, programs, tests and benchmarks.
#
# A component is one static library under src/tolv/<role>/ or src/quorvel/<role>/.
# Components register catalogue entries (rules, configuration tables, ...) from static
# constructors. A linker drops an archive member that nothing references, so every
# executable links the components it depends on whole (--whole-archive): a
# registration declared in a component's own file is always part of the program.

set(TOLV_WARNINGS -Wall -Wextra)
# g++ 12 at -O3 reports overlapping copies inside libstdc++'s own string concatenation
# (`"x" + std::to_string(n)`) and uninitialised members of a moved `std::optional`
# vector, neither of which can happen; the -O2 builds (tests, sanitizers) keep both
# checks. Only that compiler's Release builds leave them out.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TOLV_WARNINGS $<$<CONFIG:Release>:-Wno-restrict> $<$<CONFIG:Release>:-Wno-maybe-uninitialized>)
endif()
set(TOLV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# TOLV_DIR_FILTER (a regular expression over paths relative to the source root, e.g.
# "tolv/(base|exec)|support") restricts a development build to some directories.
set(TOLV_DIR_FILTER "" CACHE STRING "Only add component, test and bench directories matching this regex")

function(tolv_add_subdirectories parent)
  file(GLOB _children LIST_DIRECTORIES true "${parent}/*")
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt")
      file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_child}")
      if(TOLV_DIR_FILTER AND NOT _rel MATCHES "${TOLV_DIR_FILTER}")
        continue()
      endif()
      add_subdirectory("${_child}")
    endif()
  endforeach()
endfunction()

function(_tolv_common_flags target)
  target_compile_options(${target} PRIVATE ${TOLV_WARNINGS})
  if(QUORVEL_SANITIZE)
    target_compile_options(${target} PRIVATE ${TOLV_SANITIZE_FLAGS})
    target_link_options(${target} PUBLIC ${TOLV_SANITIZE_FLAGS})
  endif()
endfunction()

# tolv_component(<name> SOURCES ... [DEPS <public deps>] [PRIVATE_DEPS ...])
function(tolv_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  _tolv_common_flags(${name})
  set_property(GLOBAL APPEND PROPERTY TOLV_COMPONENTS ${name})
endfunction()

# Links every component reachable from <target> whole. Runs deferred, at the end of the
# top-level directory, when every component target exists.
function(_tolv_link_components_whole target)
  get_property(_components GLOBAL PROPERTY TOLV_COMPONENTS)
  set(_queue ${target})
  set(_seen "")
  set(_found "")
  while(_queue)
    list(POP_FRONT _queue _cur)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _cur "${_cur}")
    if(_cur IN_LIST _seen OR NOT TARGET ${_cur})
      continue()
    endif()
    list(APPEND _seen ${_cur})
    if(_cur IN_LIST _components)
      list(APPEND _found ${_cur})
    endif()
    get_target_property(_type ${_cur} TYPE)
    set(_libs "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_direct ${_cur} LINK_LIBRARIES)
      if(_direct)
        list(APPEND _libs ${_direct})
      endif()
    endif()
    get_target_property(_iface ${_cur} INTERFACE_LINK_LIBRARIES)
    if(_iface)
      list(APPEND _libs ${_iface})
    endif()
    list(APPEND _queue ${_libs})
  endwhile()
  if(_found)
    set(_files "")
    foreach(_c IN LISTS _found)
      list(APPEND _files "$<TARGET_FILE:${_c}>")
    endforeach()
    list(JOIN _files "," _joined)
    target_link_options(${target} PRIVATE "LINKER:--whole-archive,${_joined},--no-whole-archive")
  endif()
endfunction()

function(_tolv_defer_whole_link target)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _tolv_link_components_whole \"${target}\")")
endfunction()

# tolv_program(<name> SOURCES ... DEPS ...)
function(tolv_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  _tolv_common_flags(${name})
  _tolv_defer_whole_link(${name})
endfunction()

# tolv_test(<name> SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(tolv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  _tolv_common_flags(${name})
  _tolv_defer_whole_link(${name})
  # A parameterised test is named by its suite's name generator, never by the printed
  # value of its parameter, so that test names stay short and the same on every run.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    # One value per property: a list value would be split into separate properties.
    PROPERTIES ENVIRONMENT "QUORVEL_BIN=$<$<TARGET_EXISTS:quorvel>:$<TARGET_FILE:quorvel>>"
               ENVIRONMENT_MODIFICATION "QUORVEL_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tolv_benchmark(<name> SOURCES ... DEPS ...)
function(tolv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/bench/process_setup.cpp")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tolv-platform benchmark::benchmark benchmark::benchmark_main)
  _tolv_common_flags(${name})
  _tolv_defer_whole_link(${name})
endfunction()
