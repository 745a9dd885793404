# kivcuda_add_schedule_tests(<name> COMMAND <command> [<arg>...]
#                            [SCHEDULES <schedule>...] [WORKING_DIRECTORY <dir>]
#                            [LABELS <label>...] [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
#
# Adds a test <name>.<schedule> per schedule that runs the command with KIVCUDA_HOST_SCHEDULE set
# to it: the host backend then runs each block's threads, the lanes at warp operations and the
# blocks of every launch in that order, so that a kernel that reads another thread's write without
# a barrier between them gets a wrong result. The schedules are reverse and shuffle unless
# SCHEDULES names others (forward, reverse, shuffle, shuffle:SEED; a seed's ":" is "_" in the
# name). The tests are labelled "schedule" beside LABELS, so that `ctest -L schedule` runs them.
# On the cuda backend it adds nothing: a GPU has its own order.
function(kivcuda_add_schedule_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TIMEOUT"
    "COMMAND;SCHEDULES;LABELS;ENVIRONMENT")
  if(NOT arg_COMMAND)
    message(FATAL_ERROR "kivcuda_add_schedule_tests(${name}): no COMMAND")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kivcuda_add_schedule_tests(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(KIVCUDA_BACKEND STREQUAL "cuda")
    return()
  endif()
  if(NOT arg_SCHEDULES)
    set(arg_SCHEDULES reverse shuffle)
  endif()
  set(where)
  if(arg_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
  foreach(schedule IN LISTS arg_SCHEDULES)
    if(NOT schedule MATCHES "^(forward|reverse|shuffle(:[0-9]+)?)$")
      message(FATAL_ERROR "kivcuda_add_schedule_tests(${name}): '${schedule}' is not one of "
        "forward, reverse, shuffle, shuffle:SEED")
    endif()
    string(REPLACE ":" "_" suffix "${schedule}")
    add_test(NAME ${name}.${suffix} COMMAND ${arg_COMMAND} ${where})
    set(labels schedule ${arg_LABELS})
    set(environment KIVCUDA_HOST_SCHEDULE=${schedule} ${arg_ENVIRONMENT})
    set_tests_properties(${name}.${suffix} PROPERTIES LABELS "${labels}"
      ENVIRONMENT "${environment}")
    if(arg_TIMEOUT)
      set_tests_properties(${name}.${suffix} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endforeach()
endfunction()
