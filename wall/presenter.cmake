target_sources(signwall_core PRIVATE WallPresenter.cpp)
