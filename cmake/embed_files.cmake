# cmake -DOUTPUT=<header> -P embed_files.cmake <file>...
#
# Writes <header>, a C++ header that holds each file's bytes, unchanged, as
# `inline constexpr std::string_view k<Name>`: "site.css" becomes kSiteCss.
# Every byte is written as a \x escape, so no byte of a file (a quote, a
# backslash, a NUL, UTF-8) can change its meaning in the literal. Only CMake
# runs it, so every build folder can make it, whatever it compiles with.
cmake_minimum_required(VERSION 3.25)

if(NOT OUTPUT)
  message(FATAL_ERROR "embed_files.cmake: give -DOUTPUT=<header>")
endif()

# The files come after the script's own name on the command line.
set(files)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(DEFINED first_file AND i GREATER_EQUAL first_file)
    list(APPEND files "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first_file "${i} + 2")
  endif()
endforeach()
if(NOT files)
  message(FATAL_ERROR "embed_files.cmake: name the files to embed after the script")
endif()

set(text "// Made at build time by cmake/embed_files.cmake; edit the files it names.\n")
string(APPEND text "#pragma once\n\n#include <string_view>\n\nnamespace quillmark::embedded {\n")
set(names)
foreach(file IN LISTS files)
  get_filename_component(base "${file}" NAME)
  string(REGEX MATCHALL "[A-Za-z0-9]+" words "${base}")
  set(name "k")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  if(name IN_LIST names)
    message(FATAL_ERROR "embed_files.cmake: two files would both be ${name}")
  endif()
  list(APPEND names ${name})

  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Sixteen bytes a line, each as \xNN: a \x escape would swallow a hex
  # digit after it, which is why no byte is written as itself.
  string(REGEX REPLACE "(................................)" "\\1\n" lines "${hex}")
  string(REGEX REPLACE "\n$" "" lines "${lines}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${lines}")
  string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")
  string(APPEND text "\n// ${base}, ${size} bytes.\ninline constexpr std::string_view ${name}{\n"
                     "    \"${escaped}\",\n    ${size}};\n")
endforeach()
string(APPEND text "\n}  // namespace quillmark::embedded\n")
file(WRITE "${OUTPUT}" "${text}")
