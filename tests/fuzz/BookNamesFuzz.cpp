// The matching of names in the books folder and the download folder: file
// masks, and whether an image belongs to a book. The input is a mask or a
// book's base name, a line break, and a name found on disk; without a line
// break it is the name, matched with each mask the system uses and with
// the base name "C12345".
//
// What holds for every input:
// - a name matches a mask exactly when a plain matcher of the documented
//   rules says so ("*" any run of code points, "?" one, A to Z without
//   regard to case, every other character itself, and the two trailing
//   forms ".*" and "."), at a cost of no more than the two lengths'
//   product;
// - an image is a book's exactly when its name begins with the base name
//   and ends with ".iso", the two apart, A to Z without regard to case.
#include <string>
#include <vector>

#include "Fuzz.h"
#include "QTK.Misc.h"
#include "codepage/Codepage.h"
#include "files/Wildcard.h"

namespace {

using halvora::fuzz::Shown;

// Whether AName matches AMask, "*" and "?" alone, by a table of which
// prefixes of the name each prefix of the mask matches.
bool PlainGlob(const std::u32string& AName, const std::u32string& AMask) {
  std::vector<char> row(AName.size() + 1, 0), next(AName.size() + 1, 0);
  row[0] = 1;
  for (const char32_t m : AMask) {
    next.assign(AName.size() + 1, 0);
    for (size_t n = 0; n <= AName.size(); ++n) {
      if (m == U'*') next[n] = row[n] || (n > 0 && next[n - 1]);
      else if (n > 0) next[n] = row[n - 1] && (m == U'?' || platform::LowerAZ(m) == platform::LowerAZ(AName[n - 1]));
    }
    row.swap(next);
  }
  return row[AName.size()] != 0;
}

bool PlainMatch(std::string_view AName, std::string_view AMask) {
  const std::u32string name = platform::Utf8ToCodePoints(AName);
  std::u32string mask = platform::Utf8ToCodePoints(AMask);
  const bool dotless = name.find(U'.') == std::u32string::npos;
  if (mask.size() >= 2 && mask.ends_with(U".*"))
    return PlainGlob(name, mask) || (dotless && PlainGlob(name, mask.substr(0, mask.size() - 2)));
  if (!mask.empty() && mask.back() == U'.') {
    while (!mask.empty() && mask.back() == U'.') mask.pop_back();
    return dotless && PlainGlob(name, mask);
  }
  return PlainGlob(name, mask);
}

bool PlainImageOf(std::string_view AName, std::string_view ABase) {
  return AName.size() >= ABase.size() + 4 && platform::LowerAZ(AName).starts_with(platform::LowerAZ(ABase)) &&
         platform::LowerAZ(AName).ends_with(".iso");
}

void Check(std::string_view AName, std::string_view AMask) {
  FUZZ_CHECK(platform::MatchesMask(AName, AMask) == PlainMatch(AName, AMask), Shown(AName) + " ~ " + Shown(AMask));
  FUZZ_CHECK(qtk::IsImageOf(AName, AMask) == PlainImageOf(AName, AMask), Shown(AName) + " of " + Shown(AMask));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view input = halvora::fuzz::Bytes(AData, ASize);
  const size_t lineBreak = input.find('\n');
  if (lineBreak != std::string_view::npos) {
    Check(input.substr(lineBreak + 1), input.substr(0, lineBreak));
    return 0;
  }
  for (const char* mask : {"*.rmf", "*.iso", "*.processing", "*.*", "*.", "C12345*.iso", "?*.jrq", "job.*"})
    Check(input, mask);
  Check(input, "C12345");
  return 0;
}
