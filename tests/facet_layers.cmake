# Fails when a folder of qel-facet includes a header of a folder above it.
#
#   cmake -DROOT=<source tree> -P facet_layers.cmake
#
# A folder X is qel-facet/src/X with qel-facet/include/qel/facet/X; the headers
# directly in qel-facet/include/qel/facet (the solid's own) belong to polyhedron.
# docs/layout.md says what each folder holds.

# The folders from the bottom up: each may include itself and those before it.
set(layers
    parallel polyhedron records geometry rewrite mesh pipe extrude revolve rounds chains torus
    thread arcs force freeform segment blends passes tidy remodel pipeline)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P facet_layers.cmake")
endif()
get_filename_component(ROOT ${ROOT} ABSOLUTE)
set(facet ${ROOT}/qel-facet)
set(src ${facet}/src)
set(inc ${facet}/include/qel/facet)

# The folder of a path relative to qel-facet/src or qel/facet; headers straight
# in qel/facet count as the solid's.
function(folder_of rel out)
  if(rel MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} polyhedron PARENT_SCOPE)
  endif()
endfunction()

set(offences "")
file(GLOB_RECURSE files LIST_DIRECTORIES false ${src}/* ${inc}/*)
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown ${ROOT} ${file})
  string(FIND ${file} ${src}/ at)
  if(at EQUAL 0)
    file(RELATIVE_PATH rel ${src} ${file})
    if(NOT rel MATCHES "/")
      list(APPEND offences "${shown}: a source outside every folder")
      continue()
    endif()
  else()
    file(RELATIVE_PATH rel ${inc} ${file})
  endif()
  folder_of(${rel} own)
  list(FIND layers ${own} own_level)
  if(own_level LESS 0)
    list(APPEND offences "${shown}: folder ${own} is not in the layer order")
    continue()
  endif()
  get_filename_component(dir ${file} DIRECTORY)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(header MATCHES "^qel/facet/(.*)")
      folder_of(${CMAKE_MATCH_1} target)
    else()
      # A private header, by its path from the including file or from qel-facet/src.
      get_filename_component(near ${header} ABSOLUTE BASE_DIR ${dir})
      string(FIND ${near} ${src}/ at)
      if(EXISTS ${near} AND at EQUAL 0)
        file(RELATIVE_PATH hrel ${src} ${near})
      elseif(EXISTS ${src}/${header})
        set(hrel ${header})
      else()
        continue()  # another library's header
      endif()
      folder_of(${hrel} target)
    endif()
    list(FIND layers ${target} level)
    if(level LESS 0)
      list(APPEND offences "${shown}: includes ${header} of folder ${target}, which is not in the layer order")
    elseif(level GREATER own_level)
      list(APPEND offences "${shown}: includes ${header} (${target} lies above ${own})")
    endif()
  endforeach()
endforeach()

list(LENGTH offences count)
if(count GREATER 0)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "${count} faults in the layer order of qel-facet (docs/layout.md):\n  ${text}")
endif()
list(LENGTH files checked)
message(STATUS "qel-facet layers hold: ${checked} files")
