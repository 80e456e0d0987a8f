# Shared build rules. Modules and test suites pick up their sources by globbing
# their own folder, so adding a file needs no edit here.

# zorvic_warnings(<target>): the warnings the project's own code builds without;
# errors under ZORVIC_WERROR (cmake/ZorvicFlags.cmake).
function(zorvic_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ZORVIC_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 warns falsely of overlapping copies in `"text" + std::string(...)`
    # once libstdc++'s insert is inlined (GCC bug 105329): kept a warning, not an error.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
endfunction()

# zorvic_module(<target> <source dir> [INCLUDE <dir>] [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# A static library of every .cpp below <source dir>. Its public headers come from
# <dir> (default: include/ beside the CMakeLists.txt), the one include folder it
# gives its users: a module sees another one's headers only through a dependency
# named in DEPS (its headers use that module) or PRIVATE_DEPS (its sources do).
function(zorvic_module target dir)
  cmake_parse_arguments(M "" "INCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT M_INCLUDE)
    set(M_INCLUDE include)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${M_INCLUDE}
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
    target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    zorvic_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/${M_INCLUDE})
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()
endfunction()

# zorvic_test_suite(<target> <test dir> LIBS <targets...>)
# One GoogleTest program of every .cpp below <test dir>, registered with CTest.
function(zorvic_test_suite target dir)
  if(NOT ZORVIC_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    ZORVIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZORVIC_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zorvic_warnings(${target})
  # An optimised build compiles its test programs at -O1: the libraries they
  # check keep the build's own level, and a test file builds in about half the
  # time it takes at -O3.
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${target})
endfunction()

# zorvic_benchmark(<target> <bench dir> LIBS <targets...>): Google Benchmark
# programs; built with everything else, run by hand (`make bench`), never by CTest.
function(zorvic_benchmark target dir)
  if(NOT ZORVIC_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  zorvic_warnings(${target})
endfunction()
