# The wall's rendering, checked by the pixels it produces.
signwall_test(wall_render_test
  SOURCES TileSpriteTest.cpp WallSceneTest.cpp RenderTestSupport.h
  LABELS wall)
