# Included by the top CMakeLists.txt with QUILLMARK_FUZZ=ON, before the
# libraries: every library the targets link is compiled with libFuzzer's
# coverage hooks, AddressSanitizer and UBSan, so a fault deep in a page is
# seen where it happens. The targets add libFuzzer's own main (fuzz/).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILLMARK_FUZZ needs clang (CC=clang CXX=clang++), not "
                      "${CMAKE_CXX_COMPILER_ID}")
endif()
if(QUILLMARK_SANITIZE)
  message(FATAL_ERROR "QUILLMARK_FUZZ brings its own sanitizers; leave QUILLMARK_SANITIZE off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
