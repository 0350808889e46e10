// FillRandom, the source of the bytes of every GUID. getrandom(2) without
// flags waits only until the kernel's pool is first seeded, so even a service
// that starts early at boot gets unpredictable bytes; short reads and EINTR
// go on until the buffer is full, and any other failure raises.
#include "system/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform {

void FillRandom(void* ABuffer, size_t ALength) {
  auto* p = static_cast<unsigned char*>(ABuffer);
  while (ALength > 0) {
    const ssize_t n = ::getrandom(p, ALength, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += n;
    ALength -= static_cast<size_t>(n);
  }
}

}  // namespace platform
