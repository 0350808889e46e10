// The log's escaping of texts from outside, and Format, which fills every
// log line, over any text: a book's name or a value of its RMF file as the
// logger gets it. The input is the text.
//
// What holds for every input:
// - the escaped text is valid UTF-8 and holds no line break, no other C0
//   control, no DEL, no C1 control and no line or paragraph separator, and
//   a valid UTF-8 text without any of them is left as it is;
// - a line that carries the text, as a target writes it, is one line;
// - Format, given the text as its format, fills it or raises its one error.
#include <algorithm>
#include <cstdint>
#include <string>

#include "Fuzz.h"
#include "LogCapture.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Log.h"
#include "codepage/Codepage.h"

namespace {

using halvora::fuzz::Shown;

// Whether AText holds a byte or code point that the escaping must take:
// C0 controls, DEL, U+0080 to U+009F (C2 80 to C2 9F in UTF-8), U+2028 and
// U+2029 (E2 80 A8, E2 80 A9), or bytes that are no UTF-8.
bool HoldsControls(std::string_view AText) {
  if (!platform::IsValidUtf8(AText)) return true;
  if (AText.find("\xE2\x80\xA8") != std::string_view::npos || AText.find("\xE2\x80\xA9") != std::string_view::npos)
    return true;
  for (size_t i = 0; i < AText.size(); ++i) {
    const auto c = static_cast<unsigned char>(AText[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < AText.size() && static_cast<unsigned char>(AText[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(AText[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// Whether a number that AText writes in decimal lies from a million to the
// largest that Format takes (2^31 - 1): a width or precision that big is one
// that the format asks for, and gets, as that many blanks or zeros.
bool AsksForAMillion(std::string_view AText) {
  int64_t value = -1;
  for (const char c : AText) {
    if (c >= '0' && c <= '9') {
      value = std::min<int64_t>((value < 0 ? 0 : value) * 10 + (c - '0'), int64_t{1} << 40);
      if (value >= 1000000 && value <= INT32_MAX) return true;
    } else {
      value = -1;
    }
  }
  return false;
}

halvora::test::TCaptureLogTarget& Capture() {
  static halvora::test::TScopedLogCapture* capture = [] {
    qtk::Log()->RemoveLogTarget("DEBUGSTR");
    return new halvora::test::TScopedLogCapture;  // lives as long as the logger
  }();
  return capture->Target();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string text(halvora::fuzz::Bytes(AData, ASize));
  const std::string escaped = qtk::LogLineText(text);
  FUZZ_CHECK(!HoldsControls(escaped), Shown(escaped));
  if (!HoldsControls(text)) FUZZ_CHECK(escaped == text, Shown(escaped));
  FUZZ_CHECK(qtk::LogLineText(escaped) == escaped, Shown(escaped));

  halvora::test::TCaptureLogTarget& capture = Capture();
  capture.Clear();
  qtk::Log()->Send(qtk::TLogLevel::Warning, "Book %s", {text});
  qtk::Log()->Send(qtk::TLogLevel::Information, "Book", qtk::Variant(text));
  qtk::Log()->Send(qtk::TLogLevel::Information, text);
  const auto lines = capture.Lines();
  FUZZ_CHECK(lines.size() == 3, std::to_string(lines.size()));
  for (const auto& line : lines) FUZZ_CHECK(line.Line.find_first_of("\r\n") == std::string::npos, Shown(line.Line));
  FUZZ_CHECK(lines[0].PayLoad == "Book " + escaped, Shown(lines[0].PayLoad));
  FUZZ_CHECK(lines[2].PayLoad == escaped, Shown(lines[2].PayLoad));

  // No format of the system's own asks for a million blanks, so such texts
  // are left out of this check.
  if (AsksForAMillion(text)) return 0;
  for (const qtk::TVarRecs& args : {qtk::TVarRecs{}, qtk::TVarRecs{text, INT64_MIN, 2.5, UINT64_MAX},
                                    qtk::TVarRecs{7, -3, text, int64_t{1} << 40}}) {
    try {
      qtk::Format(text, args);
    } catch (const qtk::EConvertError&) {
    }
  }
  return 0;
}
