# Sources of kivcuda are written once and compiled either by nvcc (cuda backend) or by the C++
# compiler (host backend). kivcu_gpu_sources marks such files for the chosen backend.
#
# On the host backend with GCC, the files also go through the kernel translation, which reads
# CUDA's own spelling (k<<<grid, block>>>(args), extern __shared__): GCC preprocesses them first
# (-no-integrated-cpp) and runs its compile step through kivcu_translate (-wrapper), which rewrites
# the preprocessed unit. Without GCC they are compiled as plain C++, where launches must be written
# KIVCU_LAUNCH and dynamic shared memory kivcuda::dynamic_shared<T>().
function(kivcu_gpu_sources)
  if(KIVCUDA_BACKEND STREQUAL "cuda")
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CUDA)
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  get_property(translator GLOBAL PROPERTY KIVCU_TRANSLATE_PATH)
  if(NOT translator AND TARGET kivcuda::translate)
    get_target_property(translator kivcuda::translate LOCATION)
  endif()
  if(NOT translator)
    message(FATAL_ERROR "kivcu_gpu_sources: the kernel translation (kivcuda::translate) is missing")
  endif()
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS
    -no-integrated-cpp -wrapper ${translator} -DKIVCUDA_TRANSLATED=1)
  set_property(SOURCE ${ARGN} APPEND PROPERTY OBJECT_DEPENDS ${translator})
endfunction()

# Warnings for targets of this project, in both languages (clang, for the fuzz targets, lacks
# -Wshadow=local).
function(kivcu_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
endfunction()
