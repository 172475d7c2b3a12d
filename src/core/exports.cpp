// Data symbols the library exports besides its classes and functions.
#include <quorix/player/export.h>

#include <cstdint>

extern "C" {
// Asks NVIDIA hybrid-graphics drivers to run the process on the discrete GPU. The driver looks
// the symbol up by name in the process's modules, so it must stay exported and equal to 1.
QUORIX_PLAYER_API extern const std::uint32_t NvOptimusEnablementCuda;
const std::uint32_t NvOptimusEnablementCuda = 1;  // exported by the declaration above
}
