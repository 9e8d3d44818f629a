# The tile cycle: fade animations, their clock, placement and the random draws behind it.
target_sources(signwall_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AnimationClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FadeAnimation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RandomSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TileCycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TileGeometry.cpp
)
