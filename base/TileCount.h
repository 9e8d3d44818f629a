#pragma once

namespace signwall {

// The wall shows 24 tiles, numbered 1 to 24. The intake tick's tile cursor runs over them and the
// window lays them out; both read this one number.
inline constexpr int tileCount = 24;

} // namespace signwall
