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
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn "${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE listing
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]*${fused}[^\n]*" hits "${listing}")
  list(LENGTH hits count)
  if(count GREATER 0)
    list(GET hits 0 first)
    message(FATAL_ERROR "${file}: ${count} fused multiply-add instruction(s), first: ${first}")
  endif()
  message(STATUS "${file}: no fused multiply-add")
endforeach()
