find_package(PkgConfig REQUIRED)

find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
include(GoogleTest)

set(ZV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# Test code is compiled lighter than the libraries it tests (-Og costs two thirds of -O1's compile
# time and keeps the test code debuggable); line tables stay for a failing test's backtrace.
# -pthread for all of them, as some need it: its _REENTRANT must match the shared header below.
set(ZV_TEST_FLAGS "$<$<CONFIG:RelWithDebInfo,Release>:-Og;-g1>" -pthread)
# What nearly every test source includes, compiled once for all test executables instead of parsed
# once per source (GCC refuses it, with a warning, where a flag that matters to it differs): a
# quarter less compile time for the suites where every source is compiled (CI's fresh machine,
# CCACHE_DISABLE). Not under ccache: GCC's header differs from one build folder to the next, so
# ccache could never reuse a test object.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT "$ENV{CCACHE_DISABLE}")
  set(ZV_TEST_PCH OFF)
else()
  set(ZV_TEST_PCH ON)
  add_library(zv_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
  target_link_libraries(zv_test_pch PRIVATE GTest::gtest)
  target_compile_options(zv_test_pch PRIVATE ${ZV_WARNINGS} ${ZV_TEST_FLAGS})
  target_precompile_headers(zv_test_pch PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdlib>
    <filesystem> <fstream> <functional> <map> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <vector>)
endif()

# zv_test_options(<target>): how every test executable compiles.
function(zv_test_options target)
  target_compile_options(${target} PRIVATE ${ZV_WARNINGS} ${ZV_TEST_FLAGS})
  if(ZV_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM zv_test_pch)
  endif()
endfunction()

# zv_library(<target> [DEPS ...]): a static library from src/**.cpp with include/ public,
# and one test executable from tests/*_test.cpp when present.
function(zv_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_compile_options(${target} PRIVATE ${ZV_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(tests)
    add_executable(${target}_tests ${tests})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} zv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    zv_test_options(${target}_tests)
    set_target_properties(${target}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ENVIRONMENT_MODIFICATION "ZV_BINARY_DIR=set:${CMAKE_BINARY_DIR}" ${ARG_TEST_PROPERTIES})
  endif()
endfunction()

# zv_component(<name> [DEPS ...]): components/<name>/ as the library zv_<name> (dashes become underscores).
function(zv_component name)
  string(REPLACE "-" "_" id ${name})
  zv_library(zv_${id} ${ARGN})
endfunction()
