# The wall's rendering: tile sprites (shadow, card, avatar, label) and the scene the window paints.
target_sources(signwall_core PRIVATE
  AvatarPicture.cpp
  NameLabel.cpp
  ShadowBlur.cpp
  TileSprite.cpp
  WallScene.cpp
)
