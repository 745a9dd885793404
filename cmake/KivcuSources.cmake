# Sources of kivcuda are written once and compiled either by nvcc (cuda backend) or by the C++
# compiler (host backend). kivcu_gpu_sources marks such files for the chosen backend:
#
#   kivcu_gpu_sources(TARGET <target> <file>...)   the files of <target>, from any directory
#   kivcu_gpu_sources(<file>...)                   the files of targets of the calling directory
#
# The TARGET form also adds the files to the target's sources. The other form binds the files to
# the calling directory's targets that list them once that directory is read to its end, and
# warns about a file that no target there lists (source properties are directory-scoped: a
# target of another directory would not see them).
#
# On the host backend the files also go through the kernel translation, which reads CUDA's own
# spelling (k<<<grid, block>>>(args), extern __shared__) and, as nvcc does, start with the
# runtime's header (cuda_runtime.h) before their first line. With GCC, the compiler preprocesses
# first (-no-integrated-cpp) and runs its compile step through kivcu_translate (-wrapper), which
# rewrites the preprocessed unit. With Clang, which has no -wrapper, kivcu-compile-step runs as
# the target's compiler launcher and makes the same pass explicit steps: preprocess (writing the
# dependency file, so that header edits rebuild), translate, compile the translated unit. Every
# target that compiles a marked file depends on the translation, so that it is built first with
# any generator. With another compiler the files are plain C++, where launches must be written
# KIVCU_LAUNCH and dynamic shared memory kivcuda::dynamic_shared<T>(); configure says so.
function(kivcu_gpu_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "")
  set(files)
  foreach(file IN LISTS arg_UNPARSED_ARGUMENTS)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND files "${file}")
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "kivcu_gpu_sources: no files given")
  endif()
  set(scope)
  if(DEFINED arg_TARGET)
    if(NOT TARGET "${arg_TARGET}")
      message(FATAL_ERROR "kivcu_gpu_sources: '${arg_TARGET}' is not a target")
    endif()
    target_sources(${arg_TARGET} PRIVATE ${files})
    set(scope TARGET_DIRECTORY ${arg_TARGET})
  endif()

  if(KIVCUDA_BACKEND STREQUAL "cuda")
    set_source_files_properties(${files} ${scope} PROPERTIES LANGUAGE CUDA)
    return()
  endif()
  set_source_files_properties(${files} ${scope} PROPERTIES LANGUAGE CXX)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    _kivcu_translator(translator)
    set_property(SOURCE ${files} ${scope} APPEND PROPERTY COMPILE_OPTIONS
      -no-integrated-cpp -wrapper ${translator} -DKIVCUDA_TRANSLATED=1 -D__CUDACC__=1 -include cuda_runtime.h)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    _kivcu_translator(translator)
    set_property(SOURCE ${files} ${scope} APPEND PROPERTY COMPILE_OPTIONS
      -DKIVCUDA_TRANSLATED=1 -D__CUDACC__=1 -include cuda_runtime.h)
  else()
    get_property(told GLOBAL PROPERTY KIVCU_TRANSLATION_OFF_TOLD)
    if(NOT told)
      set_property(GLOBAL PROPERTY KIVCU_TRANSLATION_OFF_TOLD TRUE)
      message(STATUS "kivcu_gpu_sources: no kernel translation with ${CMAKE_CXX_COMPILER_ID} "
        "(GCC and Clang have it): write launches KIVCU_LAUNCH(kernel, grid, block)(args)")
    endif()
    return()
  endif()
  set_property(SOURCE ${files} ${scope} APPEND PROPERTY OBJECT_DEPENDS ${translator})

  if(DEFINED arg_TARGET)
    _kivcu_translated_target(${arg_TARGET})
  else()
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kivcu_bind_sources [[${files}]])")
  endif()
endfunction()

# The translator's path: the program this build makes, or the installed kivcuda::translate.
function(_kivcu_translator out)
  get_property(translator GLOBAL PROPERTY KIVCU_TRANSLATE_PATH)
  if(NOT translator AND TARGET kivcuda::translate)
    get_target_property(translator kivcuda::translate LOCATION)
  endif()
  if(NOT translator)
    message(FATAL_ERROR "kivcu_gpu_sources: the kernel translation (kivcuda::translate) is missing")
  endif()
  set(${out} "${translator}" PARENT_SCOPE)
endfunction()

# A target that compiles marked files: built after the translation, and with Clang compiled
# through kivcu-compile-step (which leaves the target's other files to the compiler as they are).
function(_kivcu_translated_target target)
  get_property(done TARGET ${target} PROPERTY _KIVCU_TRANSLATED)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY _KIVCU_TRANSLATED TRUE)
  _kivcu_translator(translator)
  if(TARGET kivcu_translate)
    get_target_property(imported kivcu_translate IMPORTED)
    if(NOT imported)
      add_dependencies(${target} kivcu_translate)
    endif()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    cmake_path(GET translator PARENT_PATH bindir)
    get_property(launcher TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      "${bindir}/kivcu-compile-step" "${translator}" ${launcher})
  endif()
endfunction()

# Runs at the end of the directory that called kivcu_gpu_sources(<file>...): every target there
# that lists one of the files depends on the translation.
function(_kivcu_bind_sources files)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(unbound ${files})
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    set(uses FALSE)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE)
      if(source IN_LIST files)
        set(uses TRUE)
        list(REMOVE_ITEM unbound "${source}")
      endif()
    endforeach()
    if(uses)
      _kivcu_translated_target(${target})
    endif()
  endforeach()
  foreach(file IN LISTS unbound)
    message(WARNING "kivcu_gpu_sources: ${file} is a source of no target of "
      "${CMAKE_CURRENT_SOURCE_DIR}, so nothing compiles it for the backend; name the target that "
      "does: kivcu_gpu_sources(TARGET <target> <file>...)")
  endforeach()
endfunction()

# Warnings for targets of this project, in both languages (clang, for the fuzz targets, lacks
# -Wshadow=local).
function(kivcu_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
endfunction()
