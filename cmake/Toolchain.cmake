set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Designated initialisers leave fields out on purpose, and header views overlay packet bytes.
add_compile_options(-Wall -Wextra -Werror -Wno-missing-field-initializers -fno-strict-aliasing)
add_compile_options(-fstack-protector-strong -fno-semantic-interposition)
add_compile_definitions(_GLIBCXX_ASSERTIONS _FILE_OFFSET_BITS=64)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports these wrongly, from inside the standard library, once it has inlined enough.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
else()
  # agentFactory has C linkage for the sake of its name only, and a generic lambda need not use
  # all of its captures in every instance.
  add_compile_options(-Wno-return-type-c-linkage -Wno-unused-lambda-capture "SHELL:-Xclang -fno-pch-timestamp")
endif()

if(DHCP_RELAY_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The sanitize preset uses clang 16, which builds it three times as fast: "
                        "rm -rf ${PROJECT_BINARY_DIR}, then cmake --preset sanitize again")
  endif()
  add_compile_definitions(DHCP_RELAY_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DHCP_RELAY_FUZZ)
  # Coverage for libFuzzer everywhere but where the list says; only the fuzz targets link its main.
  # The list's digest is on every compile line, so that a change of it builds everything anew.
  set(ignored ${PROJECT_SOURCE_DIR}/cmake/fuzz-coverage-ignored.txt)
  file(SHA1 ${ignored} ignoredDigest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignored})
  add_compile_options(-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=${ignored}
                      -DFUZZ_COVERAGE_IGNORED=${ignoredDigest})
endif()

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE})
endif()
find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()
