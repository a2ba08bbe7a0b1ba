# The trust data compiled into the program as Qt resources: the two RSA public
# keys of the engine lists, the seven per-version engine lists, the list of
# unsigned components and the four signing keys.
#
# OXU_TRUST_DATA_DIR names a folder that holds them under their own names.
# Left empty, a test set is generated at configure time into the build tree
# (sim/trustdata/make-test-trust-data.sh) and the tests use its private halves.
set(OXU_TRUST_DATA_DIR "" CACHE PATH "Folder of the trust data compiled into the program (empty: generate a test set)")

set(OXU_TEST_TRUST_DIR "")
if(OXU_TRUST_DATA_DIR STREQUAL "")
  set(OXU_TEST_TRUST_DIR "${CMAKE_BINARY_DIR}/testtrust")
  set(_gen "${PROJECT_SOURCE_DIR}/sim/trustdata/make-test-trust-data.sh")
  if(NOT EXISTS "${OXU_TEST_TRUST_DIR}/done" OR "${_gen}" IS_NEWER_THAN "${OXU_TEST_TRUST_DIR}/done")
    execute_process(COMMAND sh "${_gen}" "${OXU_TEST_TRUST_DIR}"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "making the test trust data failed: ${_err}")
    endif()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_gen}")
  # The built-in list of fakepux's version covers fakepux's own staging tree,
  # which exists only once fakepux is built: the list is redone then, before
  # the resources are compiled.
  set(_stamp "${OXU_TEST_TRUST_DIR}/fakepux-engine.stamp")
  add_custom_command(OUTPUT "${_stamp}"
    COMMAND sh "${_gen}" --fakepux-engine "${OXU_TEST_TRUST_DIR}" "$<TARGET_FILE:fakepux>"
    COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
    DEPENDS fakepux "${_gen}" "${OXU_TEST_TRUST_DIR}/done"
            "${PROJECT_SOURCE_DIR}/sim/fakepux/make-staging-tree.sh" "${PROJECT_SOURCE_DIR}/sim/fakepux/gatherlogs.sh"
    COMMENT "Built-in test engine list over fakepux's files"
    VERBATIM)
  add_custom_target(oxu_test_engine_list DEPENDS "${_stamp}")
  add_dependencies(oxu_app oxu_test_engine_list)
  set(_trust "${OXU_TEST_TRUST_DIR}/trust")
  message(WARNING "OXU embeds TEST trust data (throwaway keys and lists made at configure time in ${_trust}); "
                  "set OXU_TRUST_DATA_DIR for a release build.")
else()
  set(_trust "${OXU_TRUST_DATA_DIR}")
  message(STATUS "OXU embeds the trust data of ${_trust}")
endif()

set(_names NEWKEL5.pem KEL5.rsa pux740.sha512 pux741.sha512 pux742.sha512 pux750.sha512 pux751.sha512
           pux752.sha512 pux753.sha512 qpkUnsignedComponents.sha512)
foreach(_n IN LISTS _names)
  if(NOT EXISTS "${_trust}/${_n}")
    message(FATAL_ERROR "trust data: ${_trust}/${_n} is missing")
  endif()
endforeach()
file(GLOB _keys RELATIVE "${_trust}" "${_trust}/*.pub")
list(SORT _keys)
list(LENGTH _keys _nkeys)
if(NOT _nkeys EQUAL 4)
  message(FATAL_ERROR "trust data: ${_trust} must hold four signing keys <KEYID>.pub, it holds ${_nkeys}")
endif()

set(_qrc "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n")
foreach(_n IN LISTS _names _keys)
  string(APPEND _qrc "  <file alias=\"${_n}\">${_trust}/${_n}</file>\n")
endforeach()
string(APPEND _qrc "</qresource>\n</RCC>\n")
file(WRITE "${CMAKE_BINARY_DIR}/generated/trustdata.qrc.in" "${_qrc}")
configure_file("${CMAKE_BINARY_DIR}/generated/trustdata.qrc.in" "${CMAKE_BINARY_DIR}/generated/trustdata.qrc" COPYONLY)
target_sources(oxu_app PRIVATE "${CMAKE_BINARY_DIR}/generated/trustdata.qrc")
