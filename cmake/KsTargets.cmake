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

# Include folders. Sources name our headers by their path from the source root
# ("command/transport/Thread.h"), yet no target has the source root itself as an
# include folder: then any library could include any other library's headers
# without linking it, and the build would hide the dependency. Instead each
# library exposes a staging folder of the build tree,
# ${PROJECT_BINARY_DIR}/include/<name>, holding symbolic links to its own source
# folders (or files) under their paths from the source root. So a target sees
# the headers of its own folder and of the libraries it links (through PUBLIC
# and INTERFACE propagation), and including a header of a library it does not
# link fails to build.

# ks_stage_headers(<out-var> <name> <path>...): the staging folder <name>, with
# one link for each <path> (a folder or file, relative to the source root).
function(ks_stage_headers out name)
  set(stage ${PROJECT_BINARY_DIR}/include/${name})
  foreach(path IN LISTS ARGN)
    get_filename_component(parent ${stage}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${stage}/${path} SYMBOLIC)
  endforeach()
  set(${out} ${stage} PARENT_SCOPE)
endfunction()

# ks_include_folders(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...): <target>
# sees the headers of each source <folder> ("common", "tests/support").
function(ks_include_folders target scope)
  foreach(folder IN LISTS ARGN)
    string(REPLACE / - name ${folder})
    ks_stage_headers(stage ${name} ${folder})
    target_include_directories(${target} ${scope} ${stage})
  endforeach()
endfunction()

# ks_expose_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <path>...): <target>
# sees just the given folders or files (relative to the source root), for a
# library that shares its folder with others.
function(ks_expose_headers target scope)
  ks_stage_headers(stage ${target} ${ARGN})
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# ks_add_headers(<name> <path>...): an INTERFACE target for header-only files;
# a target that includes them links <name>.
function(ks_add_headers name)
  add_library(${name} INTERFACE)
  ks_expose_headers(${name} INTERFACE ${ARGN})
endfunction()

# ks_own_folder(<out-var>): the current CMakeLists.txt's folder, relative to
# the source root.
function(ks_own_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# ks_add_library(<Name> <sources...>): a shared library with hidden visibility
# and one export macro, <NAME>_EXPORT, in the generated <name>_export.h.
# On Linux, hidden visibility keeps two libraries' classes of the same name apart.
# Its own folder's headers and the export header are its public include folders.
function(ks_add_library name)
  add_library(${name} SHARED ${ARGN})
  string(TOUPPER ${name} upper)
  string(TOLOWER ${name} lower)
  generate_export_header(${name} BASE_NAME ${upper} EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/export/${lower}_export.h)
  ks_own_folder(folder)
  ks_include_folders(${name} PUBLIC ${folder})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/export)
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

# ks_add_executable(<name> <sources...>): a program that sees its own folder's
# headers and those of what it links.
function(ks_add_executable name)
  add_executable(${name} ${ARGN})
  ks_target_defaults(${name})
  ks_own_folder(folder)
  ks_include_folders(${name} PRIVATE ${folder})
endfunction()

# ks_add_test(<name> SOURCES ... LIBS ...): one GoogleTest executable registered
# with CTest, linked with the shared test support; it sees its own folder's
# headers.
function(ks_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ks_target_defaults(${name})
  ks_own_folder(folder)
  ks_include_folders(${name} PRIVATE ${folder})
  target_link_libraries(${name} PRIVATE ks_test_support ${T_LIBS} GTest::gtest GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
