# Builds a private MIME database from our package file and checks that the type came out with
# its glob and comments. update-mime-database exits with 0 even when it cannot parse a file,
# so its output is what tells.
# Usage: cmake -DUPDATE_MIME_DATABASE=... -DSOURCE=qvtplayer-mime.xml -DWORK_DIR=... -P check_mime.cmake

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/packages)
file(COPY ${SOURCE} DESTINATION ${WORK_DIR}/packages)
execute_process(COMMAND ${UPDATE_MIME_DATABASE} ${WORK_DIR}
  RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "update-mime-database failed (${result}): ${errors}")
endif()
# Quoted paths are left out: a folder's name may hold any of the words looked for.
string(REGEX REPLACE "'[^']*'" "''" complaints "${errors}")
if(complaints MATCHES "Failed|error|Unknown|[Ii]nvalid")
  message(FATAL_ERROR "update-mime-database complained:\n${errors}")
endif()

set(type_file ${WORK_DIR}/application/x-qvt-archive.xml)
if(NOT EXISTS ${type_file})
  message(FATAL_ERROR "the database has no application/x-qvt-archive")
endif()
file(READ ${type_file} type_xml)
foreach(expected "<comment>QVT song archive</comment>"
    "<comment xml:lang=\"ja\">QVT 曲アーカイブ</comment>" "<glob pattern=\"*.qvt\"/>")
  string(FIND "${type_xml}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${type_file} lacks ${expected}:\n${type_xml}")
  endif()
endforeach()

# The format has no signature, so the name must be the only thing that decides the type.
file(READ ${WORK_DIR}/globs2 globs)
if(NOT globs MATCHES "\n[0-9]+:application/x-qvt-archive:\\*\\.qvt\n")
  message(FATAL_ERROR "globs2 does not map *.qvt:\n${globs}")
endif()
file(STRINGS ${WORK_DIR}/magic magic_lines REGEX "x-qvt-archive")
if(magic_lines)
  message(FATAL_ERROR "the type unexpectedly has magic rules")
endif()
