# find_package(dovrakin): the imported target dovrakin::dovrakin_core, the shared
# library with its C header dovrakin_core.h.
include(${CMAKE_CURRENT_LIST_DIR}/dovrakinTargets.cmake)
