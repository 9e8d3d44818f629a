signwall_test(wall_cycle_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AnimationClockTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CycleRandomSourceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FadeAnimationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TileCycleLifeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TileCycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TileGeometryTest.cpp
  LABELS unit)
