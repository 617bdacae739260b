# Installs the program into a scratch prefix and checks what software centres read there: the
# metainfo file in share/metainfo, valid together with the desktop entry it launches.
# Usage: cmake -DAPPSTREAMCLI=... -DBUILD_DIR=... -DWORK_DIR=... -DMETAINFO=name -P check_metainfo.cmake

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/usr
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}): ${errors}")
endif()
set(installed ${WORK_DIR}/usr/share/metainfo/${METAINFO})
if(NOT EXISTS ${installed})
  message(FATAL_ERROR "not installed: ${installed}")
endif()
foreach(command "validate;--no-net;${installed}" "validate-tree;--no-net;${WORK_DIR}")
  execute_process(COMMAND ${APPSTREAMCLI} ${command}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "appstreamcli ${command} failed (${result}):\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
