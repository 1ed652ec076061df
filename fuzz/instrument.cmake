# The fuzz build (QUMO_FUZZ): instruments every source of the project for
# coverage before the targets are defined; fuzz/CMakeLists.txt then adds
# the fuzz targets beside them, so that they link the very libraries the
# product is made of.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz targets need clang++ (libFuzzer)")
endif()

add_compile_options(-fsanitize=fuzzer-no-link)

# The stand-in's libraries are shared and linked with --no-undefined, so
# they take the sanitizers' runtime as a shared library too; every program
# then finds it through its run path.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so
  OUTPUT_VARIABLE QUMO_FUZZ_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a
  OUTPUT_VARIABLE QUMO_FUZZ_LIBFUZZER OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(file IN ITEMS ${QUMO_FUZZ_ASAN_RUNTIME} ${QUMO_FUZZ_LIBFUZZER})
  if(NOT IS_ABSOLUTE ${file} OR NOT EXISTS ${file})
    message(FATAL_ERROR "clang's sanitizer runtime is missing (${file}); install libclang-rt-dev")
  endif()
endforeach()
get_filename_component(QUMO_FUZZ_RUNTIME_DIR ${QUMO_FUZZ_ASAN_RUNTIME} DIRECTORY)
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -shared-libasan")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " -shared-libasan")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -shared-libasan -Wl,-rpath,${QUMO_FUZZ_RUNTIME_DIR}")
