# vz_subsystem(NAME DEPS dep... [TEST_DEPS dep...])
#
# Builds the folder's *.cpp into the static library vz_NAME (an interface
# library while the folder has no sources yet) and its tests/*_test.cpp into
# one GoogleTest program. CTest knows each case by name, with the folder and
# environment it runs in; the test command (scripts/run_tests.py) runs all the
# cases of a program in one process, so every case puts back the
# process-wide state it changes.
function(vz_subsystem NAME)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(vz_${NAME} STATIC ${srcs})
    target_include_directories(vz_${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(vz_${NAME} PUBLIC ${ARG_DEPS})
  else()
    add_library(vz_${NAME} INTERFACE)
    target_include_directories(vz_${NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(vz_${NAME} INTERFACE ${ARG_DEPS})
  endif()
  if(VZ_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(tests)
      add_executable(${NAME}_tests ${tests})
      target_link_libraries(${NAME}_tests PRIVATE vz_${NAME} ${ARG_TEST_DEPS}
                            GTest::gtest GTest::gmock vz_testmain)
      gtest_discover_tests(${NAME}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "VZ_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endif()
  endif()
endfunction()
