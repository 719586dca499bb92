# ondrelle_add_test(<name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#                   [TIMEOUT <seconds>] [LABELS <labels...>])
# One QtTest executable registered with ctest. Each run gets a fresh HOME and XDG folders of its own
# (tests/support/run-test.sh), so nothing touches the real user's files, and runs on the offscreen
# platform unless its ENV says otherwise.
function(ondrelle_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ondrelle_warnings ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-test.sh
                   ${CMAKE_BINARY_DIR}/test-home/${name} $<TARGET_FILE:${name}>)
  set(env QT_QPA_PLATFORM=offscreen ONDRELLE_BIN_DIR=${ONDRELLE_BIN_DIR}
          ONDRELLE_SOURCE_DIR=${PROJECT_SOURCE_DIR} ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# ondrelle_add_bench(<name> SOURCES <files...> [LIBS <targets...>] [ARGS <args...>])
# A benchmark executable, run by `make bench` (the `bench` target). It prints its own BENCH line.
function(ondrelle_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ondrelle_warnings ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_custom_target(run-${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-test.sh ${CMAKE_BINARY_DIR}/bench-home/${name}
            ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ONDRELLE_BIN_DIR=${ONDRELLE_BIN_DIR}
            ONDRELLE_SOURCE_DIR=${PROJECT_SOURCE_DIR} $<TARGET_FILE:${name}> ${B_ARGS}
    DEPENDS ${name} USES_TERMINAL)
  add_dependencies(bench run-${name})
endfunction()
