# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> [-DHEADER=<header>] -P EmbedBytes.cmake
#
# Writes a C++ source that defines the bytes of INPUT as `const uint8_t qvt::SYMBOL[]` and their
# count as `const size_t qvt::SYMBOLSize`, declared in HEADER when given. OUTPUT is rewritten
# only when its content changes.
foreach(variable INPUT OUTPUT SYMBOL)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "EmbedBytes.cmake: ${variable} is not set")
  endif()
endforeach()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "EmbedBytes.cmake: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
set(include "")
if(DEFINED HEADER)
  set(include "#include \"${HEADER}\"\n\n")
endif()
get_filename_component(name "${INPUT}" NAME)
set(content "// Made at build time from ${name} by cmake/EmbedBytes.cmake.
#include <cstddef>
#include <cstdint>

${include}namespace qvt {

extern const uint8_t ${SYMBOL}[] = {
    ${bytes}
};
extern const size_t ${SYMBOL}Size = ${size};

}  // namespace qvt
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
