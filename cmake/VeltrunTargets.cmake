# Helpers every module uses, so warnings, sanitizers and test registration are the same
# everywhere.

# Our own code builds warning-free; third-party headers come in as SYSTEM and stay quiet.
function(veltrun_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    -Werror)
  # GCC 12 at -O3 reports std::string concatenation as overlapping memcpy (GCC bugs 105329,
  # 105651); the warning is a false positive there, so Release builds must not fail on it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# With VELTRUN_SANITIZE, `target` is built with AddressSanitizer and UndefinedBehaviorSanitizer.
# A static library passes the sanitizer runtime on to whatever links it. Stand-ins for outside
# programs (the fake frpc, the process probe) are not sanitized: the programs they stand for
# are not, and a sanitized child spends its short life setting up the runtime.
function(veltrun_sanitize target)
  if(NOT VELTRUN_SANITIZE)
    return()
  endif()
  set(flags -fsanitize=address,undefined)
  target_compile_options(${target} PRIVATE ${flags} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} INTERFACE ${flags})
  else()
    target_link_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# veltrun_library(name SOURCES... [PUBLIC targets...] [PRIVATE targets...]) — a static library
# of ours. PUBLIC: what its own headers include; PRIVATE: what only its sources use. Headers
# of ours are included as "<module>/<name>.hpp" from src/.
function(veltrun_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  veltrun_warnings(${name})
  veltrun_sanitize(${name})
endfunction()

# veltrun_program(name SOURCES... [DEPS targets...]) — an executable of ours (tools, helpers
# the tests start, hosts); warnings and sanitizers as for the libraries.
function(veltrun_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  veltrun_warnings(${name})
  veltrun_sanitize(${name})
endfunction()

# veltrun_test(name SOURCES... [DEPS targets...] [LABELS labels...] [TIMEOUT s] [WRAPPER cmd])
# One CTest entry per test program: cheaper than one per case on a small machine. WRAPPER runs
# the program through a script that sets up its environment (77 from it means skipped).
# No test reaches the session bus of the person running them: their Secret Service stays
# untouched, and the tests that need one start their own through a wrapper.
function(veltrun_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;WRAPPER" "SOURCES;DEPS;LABELS" ${ARGN})
  veltrun_program(${name} SOURCES ${ARG_SOURCES}
    DEPS ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_WRAPPER)
    add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${name}> --gtest_brief=1)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    SKIP_RETURN_CODE 77
    ENVIRONMENT "VELTRUN_TESTDATA=${PROJECT_SOURCE_DIR}/../shared/testdata;DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/no-bus")
endfunction()
