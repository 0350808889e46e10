// The socket that systemd gives a service of Type=notify, opened by a test:
// a datagram socket at a path in a temporary folder, or at an abstract
// address, named in $NOTIFY_SOCKET for the life of the object.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "TestEnv.h"
#include "TestSupport.h"

namespace halvora::test {

class TNotifySocket {
 public:
  explicit TNotifySocket(bool AAbstract = false);
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  // The next datagram, waiting at most ATimeout; none when none came.
  std::optional<std::string> Receive(std::chrono::milliseconds ATimeout);
  // The value of $NOTIFY_SOCKET.
  const std::string& Name() const { return FName; }

 private:
  TTempFolder FFolder;
  TScopedEnv FEnv;
  std::string FName;
  int FFd = -1;
};

}  // namespace halvora::test
