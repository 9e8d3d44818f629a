// The one source of each layer's link check (see signwall_layer_check in the top CMakeLists.txt):
// the layer's own archive brings everything else.
namespace signwall {
void layerCheck() {}
} // namespace signwall
