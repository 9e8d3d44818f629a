signwall_test(intake_tick_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/IntakeTickTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IntakeTickBrokenPictureTest.cpp
  LABELS unit)
