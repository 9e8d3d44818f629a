signwall_test(picture_decoder_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/PictureDecoderTest.cpp LABELS unit)
