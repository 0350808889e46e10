// TTypeRegistry: the kinds of thread that the service makes from its
// configuration, each under the type GUID that its entries name in "Type".
// The manager keeps one for "Sources" and one for "Processes", the source
// one for "Producers".
//
// Each kind adds itself from the registration function of its own unit,
// which the program's main calls before any thread runs; from then on the
// registry is only read. Types compare exactly, as text: a type in lower case
// or without braces is another type. Every call may come from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "QTK.Exception.h"

namespace halvora {

template <class TFactory>
class TTypeRegistry {
 public:
  // Raises qtk::EListError "Duplicates not allowed" for a type already held;
  // the first entry stays.
  void Add(const std::string& AType, TFactory AFactory) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FTypes.emplace(AType, std::move(AFactory)).second) throw qtk::EListError("Duplicates not allowed");
  }
  // Nothing for a type without entry.
  void Remove(const std::string& AType) {
    std::lock_guard<std::mutex> g(FLock);
    FTypes.erase(AType);
  }
  // An empty factory for a type without entry.
  TFactory Find(const std::string& AType) const {
    std::lock_guard<std::mutex> g(FLock);
    const auto it = FTypes.find(AType);
    return it == FTypes.end() ? TFactory() : it->second;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> g(FLock);
    return FTypes.size();
  }

 private:
  mutable std::mutex FLock;
  std::map<std::string, TFactory> FTypes;
};

}  // namespace halvora
