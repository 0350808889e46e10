// The RMF text of a test's book, as the download add-on delivers it: the
// section "MergeMetaData" with the book's identifier, its title and any
// further metadata in the order given, then the section "DDP" with its
// number of copies and, where given, its media type; every line ends with
// CR LF. A builder, so that a test names only what its book needs:
//
//   TBookRMF("C12345").Meta("ncc:narrator", "Åsa Öberg").Copies(2).MediaType("CDR")
//
// The text is UTF-8, or Windows-1252 (Latin-1 letters only) from
// Windows1252(), as the service's own RMF writer writes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvora::test {

class TBookRMF {
 public:
  // dc:identifier AIdentifier, dc:title "Röda rummet", copies 1.
  explicit TBookRMF(std::string AIdentifier);

  // An empty title is written as "dc:title=" with nothing after it.
  TBookRMF& Title(std::string ATitle);
  // One more line of "MergeMetaData", after those before it.
  TBookRMF& Meta(std::string AKey, std::string AValue);
  TBookRMF& Copies(std::string ACopies);
  TBookRMF& Copies(int ACopies) { return Copies(std::to_string(ACopies)); }
  TBookRMF& MediaType(std::string AMediaType);
  // The metadata lines alone: neither section header, and no "DDP" lines.
  TBookRMF& WithoutSections();

  // UTF-8.
  std::string Text() const;
  operator std::string() const { return Text(); }
  // The same text in Windows-1252; a character beyond U+00FF raises.
  std::string Windows1252() const;

 private:
  std::string FTitle = "Röda rummet";
  std::vector<std::pair<std::string, std::string>> FMeta;
  std::string FCopies = "1";
  std::string FMediaType;
  bool FSections = true;
};

}  // namespace halvora::test
