# Fails when a built program or library holds a fused multiply-add: stored
# descriptors and decisions depend on every product and sum being rounded on
# its own, and GCC contracts a * b + c into one instruction by default on
# ARM. Arguments: OBJDUMP, PROCESSOR (CMAKE_SYSTEM_PROCESSOR), FILES (a list
# apart by "|").
if(PROCESSOR MATCHES "^(aarch64|arm64)")
  set(fused "[ \t](fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)[ \t]")
elseif(PROCESSOR MATCHES "^arm")
  set(fused "[ \t](vfma|vfms|vfnma|vfnms)[.a-z0-9]*[ \t]")
elseif(PROCESSOR MATCHES "^(x86_64|AMD64|i.86)")
  set(fused "[ \t](vfn?m(add|sub)[0-9a-z]*)[ \t]")
else()
  message(STATUS "no fused multiply-add pattern known for ${PROCESSOR}")
  return()
endif()
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "${file}"
                  COMMAND grep -E -m 5 "${fused}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE hits ERROR_VARIABLE err)
  if(NOT EXISTS "${file}" OR err)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}: ${err}")
  endif()
  if(hits)
    message(FATAL_ERROR "${file}: fused multiply-add instructions, the first:\n${hits}")
  endif()
  message(STATUS "${file}: no fused multiply-add")
endforeach()
