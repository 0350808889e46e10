// The tests' RMF texts. The Windows-1252 form is made here by hand, not by
// the code page layer that the service reads it with, so that a fault there
// cannot hide in a test's own input.
#include "BookRMF.h"

#include <stdexcept>

namespace halvora::test {

TBookRMF::TBookRMF(std::string AIdentifier) { FMeta.emplace_back("dc:identifier", std::move(AIdentifier)); }

TBookRMF& TBookRMF::Title(std::string ATitle) {
  FTitle = std::move(ATitle);
  return *this;
}

TBookRMF& TBookRMF::Meta(std::string AKey, std::string AValue) {
  FMeta.emplace_back(std::move(AKey), std::move(AValue));
  return *this;
}

TBookRMF& TBookRMF::Copies(std::string ACopies) {
  FCopies = std::move(ACopies);
  return *this;
}

TBookRMF& TBookRMF::MediaType(std::string AMediaType) {
  FMediaType = std::move(AMediaType);
  return *this;
}

TBookRMF& TBookRMF::WithoutSections() {
  FSections = false;
  return *this;
}

std::string TBookRMF::Text() const {
  std::string text = FSections ? "[MergeMetaData]\r\n" : "";
  // The identifier first, then the title, then the rest in their order.
  text += FMeta.front().first + "=" + FMeta.front().second + "\r\n";
  text += "dc:title=" + FTitle + "\r\n";
  for (size_t i = 1; i < FMeta.size(); ++i) text += FMeta[i].first + "=" + FMeta[i].second + "\r\n";
  if (!FSections) return text;
  text += "[DDP]\r\ncopies=" + FCopies + "\r\n";
  if (!FMediaType.empty()) text += "mediaType=" + FMediaType + "\r\n";
  return text;
}

std::string TBookRMF::Windows1252() const {
  const std::string utf8 = Text();
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      // U+00A0 to U+00FF are the same bytes in Windows-1252.
      const auto next = static_cast<unsigned char>(utf8[++i]);
      const unsigned code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
      if (code < 0xA0) throw std::invalid_argument("no Windows-1252 letter of its own: U+" + std::to_string(code));
      bytes += static_cast<char>(code);
    } else {
      throw std::invalid_argument("a character beyond U+00FF in the RMF text");
    }
  }
  return bytes;
}

}  // namespace halvora::test
