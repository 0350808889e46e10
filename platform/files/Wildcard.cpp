// File-name masks for every search by mask in the system. The match works on
// code points, so "?" never takes half of a UTF-8 character, and keeps a
// single back-tracking point for the last "*", so that no mask costs more
// than the name's length times the mask's, whatever names a user puts in a
// folder. The two trailing forms, ".*" and ".", are settled before the
// general match.
#include "files/Wildcard.h"

#include <string>

#include "codepage/Codepage.h"

namespace platform {
namespace {

// "*" and "?" over code points, with the usual single back-tracking point
// for the last star seen.
bool Glob(std::u32string_view name, std::u32string_view mask) {
  size_t n = 0, m = 0;
  size_t starMask = std::u32string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == U'?' || LowerAZ(mask[m]) == LowerAZ(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::u32string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view AName, std::string_view AMask) {
  const std::u32string name = Utf8ToCodePoints(AName);
  const std::u32string mask = Utf8ToCodePoints(AMask);
  const std::u32string_view maskView(mask);
  if (maskView.size() >= 2 && maskView.ends_with(U".*")) {
    if (Glob(name, maskView)) return true;
    return name.find(U'.') == std::u32string::npos && Glob(name, maskView.substr(0, maskView.size() - 2));
  }
  if (!maskView.empty() && maskView.back() == U'.') {
    if (name.find(U'.') != std::u32string::npos) return false;
    std::u32string_view stem = maskView;
    while (!stem.empty() && stem.back() == U'.') stem.remove_suffix(1);
    return Glob(name, stem);
  }
  return Glob(name, maskView);
}

}  // namespace platform
