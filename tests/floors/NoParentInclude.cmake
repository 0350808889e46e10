# cmake -DROOT=<source folder> -P NoParentInclude.cmake
#
# Fails when a source or header of the project includes a path through "..".
# The floors give each library the include folders of its own floor and of
# those below it; "../../service/core/ManagerThreadUnit.h" walks past them
# and builds from any floor, so no include may name a parent folder. Build
# trees (a folder with a CMakeCache.txt) and hidden folders are passed over.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT names no folder")
endif()

file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(sources)
foreach(entry IN LISTS entries)
  if(entry MATCHES "^\\." OR NOT IS_DIRECTORY ${ROOT}/${entry} OR EXISTS ${ROOT}/${entry}/CMakeCache.txt)
    continue()
  endif()
  file(GLOB_RECURSE found ${ROOT}/${entry}/*.h ${ROOT}/${entry}/*.hpp ${ROOT}/${entry}/*.c
       ${ROOT}/${entry}/*.cc ${ROOT}/${entry}/*.cpp)
  list(APPEND sources ${found})
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources under ${ROOT}")
endif()

# "..", as a whole part of the included name, in either form of #include.
set(parent "^[ \t]*#[ \t]*include(_next)?[ \t]*[<\"]([^>\"]*/)?\\.\\.[/>\"]")
set(offenders 0)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "${parent}")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name ${ROOT} ${source})
    message("${name}: ${line}")
    math(EXPR offenders "${offenders} + 1")
  endforeach()
endforeach()
if(offenders GREATER 0)
  message(FATAL_ERROR "${offenders} include(s) name a parent folder; include by the name the floor's include folders give")
endif()
message("no include among ${count} sources names a parent folder")
