# Unity build: each target's C++ files are compiled a few at a time, one translation unit per
# batch. Most of the compile time is the same headers (json, the standard library, GoogleTest) and
# the same templates parsed and generated again in every file; a batch does them once.
#
# Our own instead of CMake's UNITY_BUILD: CMake's batch files include the sources by absolute path,
# so that every clone of the project would miss the compiler cache. Ours name them from the project's
# root ("#include \"kite/core/flow.cpp\"", found through the root on the include path), which is the
# same in every clone and keeps file names in diagnostics and test failures as they were.
#
# A file that cannot share a translation unit with its neighbours is left out with the source
# property SKIP_UNITY_BUILD_INCLUSION. -DBRX_UNITY_BUILD=OFF compiles every file on its own.
option(BRX_UNITY_BUILD "Compile each target's files in batches (a unity build)" ON)
set(BRX_UNITY_BATCH_SIZE 8 CACHE STRING "Files per batch in the unity build")

# Every target defined in `dir` and the folders below it.
function(brx_unity_build_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    brx_unity_build_target(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    brx_unity_build_directory(${subdir})
  endforeach()
endfunction()

function(brx_unity_build_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  # The project's own C++ files, by their path from the root.
  set(members "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "\\$<")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    get_source_file_property(generated "${path}" DIRECTORY "${source_dir}" GENERATED)
    get_source_file_property(skip "${path}" DIRECTORY "${source_dir}" SKIP_UNITY_BUILD_INCLUSION)
    file(RELATIVE_PATH from_root "${PROJECT_SOURCE_DIR}" "${path}")
    if(generated OR skip OR from_root MATCHES "^\\.\\./")
      continue()
    endif()
    list(APPEND members "${path}")
  endforeach()
  if(NOT members)
    return()
  endif()
  set(batch_dir "${binary_dir}/unity")
  set(index 0)
  set(content "")
  set(in_batch 0)
  set(batch_names "")
  set(batches "")
  foreach(path IN LISTS members)
    file(RELATIVE_PATH from_root "${PROJECT_SOURCE_DIR}" "${path}")
    brx_unity_file_facts("${path}" names leaks)
    # Two files that define the same name never share a batch: in one translation unit their
    # helpers would meet, as a redefinition or, worse, as an overload that quietly takes the other
    # file's calls.
    set(meets FALSE)
    foreach(name IN LISTS names)
      if(name IN_LIST batch_names)
        set(meets TRUE)
      endif()
    endforeach()
    if(meets AND in_batch GREATER 0)
      brx_unity_close_batch()
    endif()
    string(APPEND content "#include \"${from_root}\"\n")
    list(APPEND batch_names ${names})
    math(EXPR in_batch "${in_batch} + 1")
    # A file-scope using-directive or macro reaches every file after it: such a file ends its batch.
    if(leaks OR in_batch EQUAL BRX_UNITY_BATCH_SIZE)
      brx_unity_close_batch()
    endif()
  endforeach()
  if(in_batch GREATER 0)
    brx_unity_close_batch()
  endif()
  # The files stay in the target (Qt's moc still scans them, editors still list them) but are
  # compiled through their batch only.
  set_source_files_properties(${members} DIRECTORY "${source_dir}" PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  # GCC takes an included file for a header and warns of a class in it that derives from one in an
  # unnamed namespace (a test fixture and its tests); in a source file that is as it should be.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Writes the batch gathered in brx_unity_build_target's variables and starts the next one.
macro(brx_unity_close_batch)
  brx_unity_write_batch("${batch_dir}/${target}_${index}.cpp" "${content}")
  list(APPEND batches "${batch_dir}/${target}_${index}.cpp")
  math(EXPR index "${index} + 1")
  set(content "")
  set(in_batch 0)
  set(batch_names "")
endmacro()

# What a file brings into a batch: the names it defines at the start of a line, which in this
# code are those of its namespace scope (helpers in an unnamed namespace included): free functions,
# variables and constants, classes, structs and enums; member functions ("Class::name") are left
# out. And whether it has a file-scope "using namespace" or "#define".
function(brx_unity_file_facts path names_var leaks_var)
  file(STRINGS "${path}" lines REGEX "^[A-Za-z_]")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(return|else|using|typedef|namespace|extern|friend) ")
      continue()
    endif()
    if(line MATCHES "^(struct|class|union|enum class|enum) ([A-Za-z_][A-Za-z0-9_]*)[^;]*$")
      list(APPEND names "${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[^(=;{]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\(.*[^;]$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[^(=;{]*[ *&]([A-Za-z_][A-Za-z0-9_]*)(\\[[^]]*\\])? *(=|{|;)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  file(STRINGS "${path}" leaks REGEX "^(using namespace |#define )")
  set(${names_var} "${names}" PARENT_SCOPE)
  if(leaks)
    set(${leaks_var} TRUE PARENT_SCOPE)
  else()
    set(${leaks_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Writes a batch file only when its text changed, so that configuring again rebuilds nothing.
function(brx_unity_write_batch file content)
  set(text "// Written by the build (cmake/Unity.cmake): a batch of the unity build.\n${content}")
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
