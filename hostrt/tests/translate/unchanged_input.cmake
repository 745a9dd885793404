# A preprocessed unit given to kivcu-c++ is compiled through the translation and never written:
# preprocesses SOURCE into WORK/unit.ii, builds and links it with the driver DRIVER (FLAGS after
# it), fails if the unit changed, and runs the program, which must exit 0.
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CXX} -std=c++17 -x c++ -E -DKIVCUDA_TRANSLATED=1 -DKIVCUDA_BACKEND_HOST=1
    -I${INCLUDE} ${SOURCE} -o ${WORK}/unit.ii
  COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${WORK}/unit.ii DESTINATION ${WORK}/before)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${DRIVER} -O2 ${WORK}/unit.ii -o ${WORK}/unit ${flags}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/before/unit.ii ${WORK}/unit.ii
  RESULT_VARIABLE changed)
if(changed)
  message(FATAL_ERROR "kivcu-c++ wrote into its input ${WORK}/unit.ii")
endif()
execute_process(COMMAND ${WORK}/unit RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program built from unit.ii exited ${status}")
endif()
