# Writes a C++ file defining `const char* const <NAME>` (NAME may be qualified, e.g.
# platform::kBridgeScript) with the contents of the text file IN.
file(READ ${IN} content)
string(REGEX MATCH "^(.*)::([^:]+)$" _ ${NAME})
if(CMAKE_MATCH_1)
  set(ns ${CMAKE_MATCH_1})
  set(var ${CMAKE_MATCH_2})
  file(WRITE ${OUT} "namespace ${ns} { extern const char* const ${var}; const char* const ${var} = R\"SVTX(${content})SVTX\"; }\n")
else()
  file(WRITE ${OUT} "extern const char* const ${NAME}; const char* const ${NAME} = R\"SVTX(${content})SVTX\";\n")
endif()
