# The engine's hot code first in .text. cmake/hot_code.ld lists the functions
# a run of bench/engine_vs_sqlite executed (cmake/hot_code.py makes it). The
# link script is the linker's own default one with that list included at the
# start of .text: those functions lie together, and a process maps a few
# 64 KiB windows of code for them instead of one around each. Only where the
# functions lie changes, not what they do. Without a GNU ld default script
# (another linker) the link stays as it is.
option(KORVEX_HOT_CODE_ORDER "Place the functions of cmake/hot_code.ld first in .text" ON)
if(KORVEX_HOT_CODE_ORDER)
  set(hot_code_list ${PROJECT_SOURCE_DIR}/cmake/hot_code.ld)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hot_code_list})
  # The default script of this compiler's links: printed by the linker
  # between two lines of '=' (the probe's own link result does not matter).
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -x c++ - -o ${PROJECT_BINARY_DIR}/hot_code_probe -Wl,--verbose
    INPUT_FILE /dev/null OUTPUT_VARIABLE linker_output ERROR_QUIET)
  file(REMOVE ${PROJECT_BINARY_DIR}/hot_code_probe)
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" default_script "${linker_output}")
  set(default_script "${CMAKE_MATCH_1}")
  set(unlikely_line "    *(.text.unlikely .text.*_unlikely .text.unlikely.*)")
  string(FIND "${default_script}" "${unlikely_line}" at)
  if(at EQUAL -1)
    message(STATUS "Hot code order: no GNU ld default script, the link left as it is")
  else()
    string(REPLACE "${unlikely_line}" "    INCLUDE \"${hot_code_list}\"\n${unlikely_line}"
           layout_script "${default_script}")
    # The list's digest in the name: a new list changes every link command,
    # so everything is linked again.
    file(SHA1 ${hot_code_list} list_digest)
    string(SUBSTRING ${list_digest} 0 12 list_digest)
    file(GLOB old_scripts ${PROJECT_BINARY_DIR}/korvex_layout_*.ld)
    if(old_scripts)
      file(REMOVE ${old_scripts})
    endif()
    set(layout_file ${PROJECT_BINARY_DIR}/korvex_layout_${list_digest}.ld)
    file(WRITE ${layout_file} "${layout_script}\n")
    add_link_options(LINKER:-T,${layout_file})
  endif()
endif()
