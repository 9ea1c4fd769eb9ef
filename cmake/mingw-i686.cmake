# The reference build: 32-bit Windows.
set(TORVAPEX_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
