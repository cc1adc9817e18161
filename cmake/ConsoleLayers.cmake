# Fails when an include in the console runs upward: client <- models <-
# widgets <- app, each layer including only its own and the ones below it,
# and the common folders of models and widgets including no area's header.
# Within widgets the areas run one way too: an area includes its own headers
# and those of the ranks before it, never one of its own rank or a later
# one, so that only the window (shell) puts the areas together.
# Usage: cmake -DCONSOLE=<repo>/console -P ConsoleLayers.cmake
set(layers client models widgets app)
# The widget areas by rank: identity's dialogs are shown by the options and
# the imports, the database password prompt by the alerts.
set(widget_ranks common identity databases
  "users|groups|permissions|policies|imports|alerts|log|reports|options" shell)
function(widget_rank area out)
  set(rank 0)
  foreach(names IN LISTS widget_ranks)
    if(area MATCHES "^(${names})$")
      set(${out} ${rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()
file(GLOB_RECURSE sources RELATIVE ${CONSOLE} ${CONSOLE}/*.h ${CONSOLE}/*.cpp)
set(found "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^([a-z]+)/(([a-z]+)/)?" _ "${source}")
  set(layer ${CMAKE_MATCH_1})
  set(area "${CMAKE_MATCH_3}")
  list(FIND layers ${layer} rank)
  file(STRINGS ${CONSOLE}/${source} lines REGEX "^#include \"console/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^#include \"console/([a-z]+)/(([a-z]+)/)?[^/\"]+\"" _ "${line}")
    set(target_layer ${CMAKE_MATCH_1})
    set(target_area ${CMAKE_MATCH_3})
    list(FIND layers "${target_layer}" target_rank)
    if(target_rank GREATER rank)
      string(APPEND found "\n  ${source}: ${line} (${layer} includes ${target_layer})")
    elseif(area STREQUAL "common" AND target_area AND NOT target_area STREQUAL "common")
      string(APPEND found "\n  ${source}: ${line} (common code includes the ${target_area} area)")
    elseif(layer STREQUAL "widgets" AND target_layer STREQUAL "widgets" AND area AND target_area
           AND NOT area STREQUAL target_area)
      widget_rank(${area} from)
      widget_rank(${target_area} to)
      if(from LESS 0 OR to LESS 0)
        string(APPEND found "\n  ${source}: ${line} (an area with no rank in ConsoleLayers.cmake)")
      elseif(NOT to LESS from)
        string(APPEND found "\n  ${source}: ${line} (the ${area} area includes the ${target_area} area)")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "These includes run against the console's layering:${found}")
endif()
