# Warnings are errors for the project's own code; the flags go on each target
# so third-party headers pulled in as SYSTEM stay quiet.
add_library(kalvoro_warnings INTERFACE)
target_compile_options(kalvoro_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual
  # Records are aggregates whose trailing optional members default to absent.
  -Wno-missing-field-initializers)
target_compile_definitions(kalvoro_warnings INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)

if(KALVORO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Code that Qt's tools generate for a QML module (the compiled QML cache) is not ours to
# fix; it keeps the warnings but may shadow names.
function(kalvoro_relax_generated_qml target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "/\\.rcc/qmlcache/")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-Wno-shadow")
    endif()
  endforeach()
endfunction()

if(KALVORO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KALVORO_FUZZ needs clang: use the fuzz preset or configure with CXX=clang++")
  endif()
  # Coverage feedback and sanitizers in every project library the fuzzer reaches; the fuzzer
  # executable adds libFuzzer's own main (tests/fuzz). clang 14 cannot emit UBSan's "function"
  # check in coroutines ("Cannot represent a difference across sections").
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
