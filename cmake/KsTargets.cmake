include_guard(GLOBAL)
include(GenerateExportHeader)

# Flags for every target of ours: warnings on, sanitizers when asked.
function(ks_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(KS_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# ks_add_library(<Name> <sources...>): a shared library with hidden visibility
# and one export macro, <NAME>_EXPORT, in the generated <name>_export.h.
# On Linux, hidden visibility keeps two libraries' classes of the same name apart.
function(ks_add_library name)
  add_library(${name} SHARED ${ARGN})
  string(TOUPPER ${name} upper)
  string(TOLOWER ${name} lower)
  generate_export_header(${name} BASE_NAME ${upper} EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/export/${lower}_export.h)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/export ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Exported names may still repeat across libraries (Viewdeck and Groupcast
  # each export a UDPClientManager): a library's calls of its own functions
  # bind inside it, as they do on Windows, not to whichever library of the
  # process was loaded first.
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  ks_target_defaults(${name})
endfunction()

# ks_require_targets(<what> <target>...): stops the configure step, naming
# every target of the list that this build does not define, so that a missing
# dependency fails loudly instead of leaving <what> (a library, a program, a
# test executable) out of the build.
function(ks_require_targets what)
  set(missing)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      list(APPEND missing ${target})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " names)
    message(FATAL_ERROR "${what} needs ${names}, which this build does not define")
  endif()
endfunction()

function(ks_add_executable name)
  add_executable(${name} ${ARGN})
  ks_target_defaults(${name})
endfunction()

# ks_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered
# with CTest, linked with the shared test support.
function(ks_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ks_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ks_test_support ${T_LIBS} GTest::gtest GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
