# GoogleTest for the test suites. A native build uses the installed package; a cross build
# (Windows) compiles Debian's GoogleTest sources with the cross compiler, since no
# prebuilt library for the target exists. Either way the targets are GTest::gtest,
# GTest::gtest_main, GTest::gmock and GTest::gmock_main.
if(CMAKE_CROSSCOMPILING)
  set(PLINTH_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
  if(NOT EXISTS "${PLINTH_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${PLINTH_GTEST_SOURCE_DIR} (Debian package googletest)")
  endif()
  # The installed package brings Threads::Threads along; found here, at the top, it is
  # visible to every directory (GoogleTest's own find stays inside its folder).
  find_package(Threads REQUIRED)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Sources are third-party: their warnings are theirs, not errors of ours.
  add_subdirectory("${PLINTH_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  message(STATUS "GoogleTest: built from ${PLINTH_GTEST_SOURCE_DIR} for ${CMAKE_SYSTEM_NAME}")
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
