# Runs one fuzz target for a fixed number of inputs from a fresh seed corpus, as a test:
#   cmake -DFUZZER=path -DSEEDS=path -DTARGET=name -DWORK=dir -DRUNS=n -P run.cmake
# The corpus and any crash artifact are left in WORK; a crash fails the test. Save a crash
# that matters under tests/fuzz/regressions/, named TARGET-what-it-breaks, for the replay test.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
execute_process(COMMAND "${SEEDS}" "${TARGET}" "${WORK}/corpus" RESULT_VARIABLE seeded)
if(NOT seeded EQUAL 0)
  message(FATAL_ERROR "fuzz_seeds ${TARGET} failed: ${seeded}")
endif()
# -close_fd_mask=1 silences the library's reports on standard output; the fixed seed makes the
# run repeatable.
execute_process(
  COMMAND "${FUZZER}" -runs=${RUNS} -seed=1 -max_len=4096 -close_fd_mask=1
          -artifact_prefix=${WORK}/ "${WORK}/corpus"
  RESULT_VARIABLE status
  ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  string(LENGTH "${log}" length)
  if(length GREATER 6000)
    math(EXPR from "${length} - 6000")
    string(SUBSTRING "${log}" ${from} 6000 log)
  endif()
  message(FATAL_ERROR "fuzz_${TARGET} failed (${status}); artifacts in ${WORK}\n${log}")
endif()
