# Sources of kivcuda are written once and compiled either by nvcc (cuda backend) or by the C++
# compiler (host backend). kivcu_gpu_sources marks such files for the chosen backend.
function(kivcu_gpu_sources)
  if(KIVCUDA_BACKEND STREQUAL "cuda")
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CUDA)
  else()
    set_source_files_properties(${ARGN} PROPERTIES LANGUAGE CXX)
  endif()
endfunction()

# Warnings for targets of this project, in both languages (clang, for the fuzz targets, lacks
# -Wshadow=local).
function(kivcu_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wshadow=local>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
endfunction()
