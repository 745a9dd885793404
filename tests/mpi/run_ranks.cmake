# Runs the MPI example three times with RANKS ranks: twice as it is (the device picked and the
# runtime started before MPI_Init, MPI given device buffers directly), then through host buffers
# with the device picked after MPI_Init. Every run must pass its own check against the one-process
# run over the same chunks, place rank r on device r % DEVICES, catch a kernel fault after
# MPI_Init, agree with the host's own computation, and give the same bits as the others.
# cmake -DMPIEXEC=... -DNUMPROC_FLAG=-np -DRANKS=n "-DFLAGS=a;b" -DDEVICES=d -DEXE=... -P this
function(run_once result_var mpi_line faults_line)
  execute_process(COMMAND ${MPIEXEC} ${NUMPROC_FLAG} ${RANKS} ${FLAGS} ${EXE} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  message("${out}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mpi_ranks ${ARGN} with ${RANKS} ranks: exit status ${rc}\n${err}")
  endif()
  set(want
    "^mpi_ranks: ${RANKS} ranks, 18 chunks of 65536 floats, seed 2027, ${DEVICES} devices per node\n"
    "one rank over the same chunks: min and max exact, stencil exact \\(1179648 values\\), sum in chunk order exact, sum in rank order within the bound"
    "\none rank against the host's own minimum, maximum and stencil step: agree \\(largest difference 0\\)\n"
    "\nMPI buffers: ${mpi_line}\n"
    "\nkernel faults: caught after MPI_Init \\(the runtime started ${faults_line} it\\)\n")
  math(EXPR last "${RANKS} - 1")
  foreach(r RANGE ${last})
    math(EXPR d "${r} % ${DEVICES}")
    list(APPEND want "\nrank ${r}: device ${d}, chunks ")
  endforeach()
  foreach(w IN LISTS want)
    if(NOT out MATCHES "${w}")
      message(FATAL_ERROR "mpi_ranks ${ARGN} with ${RANKS} ranks: no line matching '${w}'")
    endif()
  endforeach()
  # What must not depend on the run: everything but the MPI path, the order of start and times.
  string(REGEX REPLACE "(MPI buffers|kernel faults|time \\(slowest rank\\))[^\n]*\n" "" same "${out}")
  set(${result_var} "${same}" PARENT_SCOPE)
endfunction()

run_once(first "device memory, directly" before)
run_once(second "device memory, directly" before)
run_once(staged "device memory copied through host buffers" after --via-host --device-after-init)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "two runs with ${RANKS} ranks differ:\n${first}\n--- and ---\n${second}")
endif()
if(NOT first STREQUAL staged)
  message(FATAL_ERROR "the run through host buffers differs:\n${first}\n--- and ---\n${staged}")
endif()
