# The four-part file version "major.minor.patch.build"; build is the commit count of the checkout.
set(QM_BUILD_NUMBER 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                  OUTPUT_VARIABLE _qm_count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE _qm_rc)
  if(_qm_rc EQUAL 0 AND _qm_count MATCHES "^[0-9]+$")
    set(QM_BUILD_NUMBER ${_qm_count})
  endif()
endif()
set(QM_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QM_BUILD_NUMBER}")
