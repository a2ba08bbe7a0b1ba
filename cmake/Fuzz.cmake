# Fuzz targets (tests/fuzz). Each target is one source defining
# LLVMFuzzerTestOneInput, with a seed corpus in tests/fuzz/corpus/<name>/.
#
# Under clang with the sanitizers (OXU_SANITIZE) a target is a libFuzzer
# binary, and its CTest test runs a fixed number of mutations from the seeds
# with a per-input time limit and a memory limit. Otherwise the same source
# is linked with replay_main.cpp and its test feeds every seed once, under the
# same per-input time limit.
#
# oxu_fuzz_target(<name> SOURCES <files...> DEPS <targets...>
#                 [RUNS <n>] [MAX_LEN <bytes>] [TIMEOUT <seconds>])

if(OXU_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(OXU_FUZZ_LIBFUZZER ON)
  # Coverage feedback from the code under test, not only from the targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
else()
  set(OXU_FUZZ_LIBFUZZER OFF)
endif()

# Per pass, all targets together stay within the CI budget of a couple of
# minutes; a target that needs more exploration is run by hand with
# -max_total_time (see tests/fuzz/CMakeLists.txt).
set(OXU_FUZZ_DEFAULT_RUNS 50000)
set(OXU_FUZZ_DEFAULT_MAX_LEN 4096)
set(OXU_FUZZ_DEFAULT_TIMEOUT 10)
set(OXU_FUZZ_RSS_LIMIT_MB 2048)

function(oxu_fuzz_target name)
  cmake_parse_arguments(F "" "RUNS;MAX_LEN;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  foreach(v RUNS MAX_LEN TIMEOUT)
    if(NOT F_${v})
      set(F_${v} ${OXU_FUZZ_DEFAULT_${v}})
    endif()
  endforeach()
  set(corpus "${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "fuzz target ${name} has no seed corpus in ${corpus}")
  endif()
  set(exe fuzz_${name})
  add_executable(${exe} ${F_SOURCES})
  target_link_libraries(${exe} PRIVATE oxu_fuzzsupport ${F_DEPS})
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  if(OXU_FUZZ_LIBFUZZER)
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    # New inputs go to a fresh folder of the build tree (the first corpus
    # folder), never into the seeds; a crash leaves its input there too.
    set(test fuzz.${name})
    add_test(NAME ${test}
      COMMAND sh -c "rm -rf \"$1/new\" && mkdir -p \"$1/new\" && exec \"$2\" -seed=1 -runs=$3 -max_len=$4 -timeout=$5 -rss_limit_mb=$6 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix=\"$1/\" \"$1/new\" \"$7\""
              sh "${work}" "$<TARGET_FILE:${exe}>" ${F_RUNS} ${F_MAX_LEN} ${F_TIMEOUT} ${OXU_FUZZ_RSS_LIMIT_MB}
              "${corpus}")
  else()
    target_sources(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    set(test fuzz.${name}.replay)
    add_test(NAME ${test} COMMAND ${exe} -timeout=${F_TIMEOUT} "${corpus}")
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
