// Random bytes from the kernel (getrandom), for GUIDs.
#pragma once

#include <cstddef>

namespace platform {

// Fills ABuffer with ALength random bytes; throws std::system_error when the
// kernel cannot supply them.
void FillRandom(void* ABuffer, size_t ALength);

}  // namespace platform
