signwall_test(picture_list_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/PictureListTest.cpp LABELS unit)
