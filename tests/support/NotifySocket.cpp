// The tests' notification socket.
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace halvora::test {

TNotifySocket::TNotifySocket(bool AAbstract) {
  FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw std::runtime_error("socket failed");
  // The abstract form keeps its leading "@" in FName, and so in $NOTIFY_SOCKET; the other form is
  // "<folder>/notify".
  FName = AAbstract ? "@" + FFolder.Path().filename().string() + "-notify" : FFolder / "notify";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, FName.data(), FName.size());
  // The "@" is copied into sun_path and then turned into a zero byte, which Linux reads as the
  // mark of an abstract address.
  if (AAbstract) address.sun_path[0] = '\0';
  // The length counts only the name's bytes, with no closing zero, so no trailing zero bytes
  // become part of an abstract name.
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + FName.size());
  if (::bind(FFd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
    throw std::runtime_error("bind failed: " + FName);
  FEnv.Set("NOTIFY_SOCKET", FName);
}

TNotifySocket::~TNotifySocket() { ::close(FFd); }

std::optional<std::string> TNotifySocket::Receive(std::chrono::milliseconds ATimeout) {
  pollfd wait{FFd, POLLIN, 0};
  // A timeout and a poll error both give nothing.
  if (::poll(&wait, 1, static_cast<int>(ATimeout.count())) != 1) return std::nullopt;
  char buffer[4096];
  // Each call takes one datagram; one longer than 4096 bytes is cut short.
  const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace halvora::test
