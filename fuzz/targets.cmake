# The fuzz targets; included by project.cmake once the project's own
# targets exist. libFuzzer is linked as an archive after everything else
# (not with -fsanitize=fuzzer), so that the sanitizers' shared runtime
# stays the first library the programs load.
add_library(qumo_fuzz_support STATIC ${QUMO_FUZZ_DIR}/fuzz_support.cpp)
target_include_directories(qumo_fuzz_support PUBLIC ${QUMO_FUZZ_DIR})

function(qumo_add_fuzzer name)
  add_executable(${name} ${QUMO_FUZZ_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE
    qumo_fuzz_support qumo_dr_core qumo_webapi_request ${QUMO_FUZZ_LIBFUZZER})
  set_property(GLOBAL APPEND PROPERTY QUMO_FUZZERS ${name})
endfunction()

qumo_add_fuzzer(log_reader_fuzzer)
qumo_add_fuzzer(param_decoding_fuzzer)
qumo_add_fuzzer(handlers_fuzzer)

get_property(fuzzers GLOBAL PROPERTY QUMO_FUZZERS)
add_custom_target(fuzzers DEPENDS ${fuzzers})
