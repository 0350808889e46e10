// The RMF file: the INI-style text beside each book's disc image that
// describes the book ("<base>.rmf" beside "<base>.iso"), and TRMF, the
// builder that writes one for a movie.
//
// Every section and key that the system reads or writes is named once, below,
// together with the fixed values it writes, and readers and writers take the
// names from here, so that a name cannot drift apart between the side that
// writes a book and the side that reads it. Readers are lenient alike: the
// letter case of section and key names does not matter, blanks around "=" and
// around a value are dropped, a key that is not there gives the reader's own
// default, and a key with nothing after "=" gives the empty text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QTK.DateTime.h"

namespace halvora {

namespace rmf {

// Sections.
inline constexpr const char* SectionMergeMetaData = "MergeMetaData";  // the book's metadata
inline constexpr const char* SectionDDP = "DDP";                      // what to produce

// Keys of MergeMetaData (Dublin Core "dc:" and DAISY 2.02 NCC "ncc:" names).
// An identifier that begins with a capital "C" marks an audio book.
inline constexpr const char* KeyIdentifier = "dc:identifier";
inline constexpr const char* KeyTitle = "dc:title";
inline constexpr const char* KeyCreator = "dc:creator";      // the author
inline constexpr const char* KeyPublisher = "dc:publisher";
inline constexpr const char* KeyFormat = "dc:format";
inline constexpr const char* KeyDate = "dc:date";            // the short date format
inline constexpr const char* KeyDescription = "dc:description";
inline constexpr const char* KeyLanguage = "dc:language";
inline constexpr const char* KeySubject = "dc:subject";
inline constexpr const char* KeyTotalTime = "ncc:totalTime";  // the long time format
inline constexpr const char* KeyNarrator = "ncc:narrator";
inline constexpr const char* KeySetInfo = "ncc:setInfo";      // readers replace "of" by "av"
inline constexpr const char* KeyMultimediaType = "ncc:multimediaType";
inline constexpr const char* KeyRevisionDate = "ncc:revisionDate";
inline constexpr const char* KeyMaxPageNormal = "ncc:maxPageNormal";  // written, never read

// Keys of DDP.
inline constexpr const char* KeyCopies = "copies";        // decimal; missing or not a number: 1
inline constexpr const char* KeyMediaType = "mediaType";  // "CDR" or "DVDR"
inline constexpr const char* KeyFromLibrary = "FromLibrary";  // present: taken from the library

// Values written.
inline constexpr const char* PublisherBuilder = "JNB";  // the builder's dc:publisher
inline constexpr const char* PublisherLibrary = "KVB";  // the library's re-production
inline constexpr const char* MultimediaTypeAudioNcc = "audioNcc";
inline constexpr int32_t MaxPageNormal = 157;
inline constexpr const char* MediaTypeCDR = "CDR";
inline constexpr const char* MediaTypeDVDR = "DVDR";
inline constexpr const char* FromLibraryMark = "1";
inline constexpr int32_t DefaultCopies = 1;

}  // namespace rmf

enum class TRMFType { Audio, Video };

// The builder's interface; held by std::shared_ptr. A setter only keeps its
// value and gives back the builder, so that a book is described in one chain
// of calls. Description, language and image file name are kept as well,
// though the text leaves them out.
class IRMF {
 public:
  virtual ~IRMF() = default;
  virtual IRMF& SetId(const std::string& AId) = 0;
  virtual IRMF& SetTitle(const std::string& ATitle) = 0;
  virtual IRMF& SetAuthor(const std::string& AAuthor) = 0;
  virtual IRMF& SetNarrator(const std::string& ANarrator) = 0;
  virtual IRMF& SetDescription(const std::string& ADescription) = 0;
  virtual IRMF& SetDuration(qtk::TDateTime ADuration) = 0;
  virtual IRMF& SetDiskset(const std::string& ADiskset) = 0;
  virtual IRMF& SetFormat(const std::string& AFormat) = 0;
  virtual IRMF& SetDate(qtk::TDateTime ADate) = 0;
  virtual IRMF& SetLanguage(const std::string& ALanguage) = 0;
  virtual IRMF& SetType(TRMFType AType) = 0;
  virtual IRMF& SetISOFile(const std::string& AISOFile) = 0;
  virtual IRMF& SetCopies(int32_t ACopies) = 0;
  // The RMF text: fifteen lines, each ending in CR LF, values as held (no
  // escaping, quoting or trimming).
  virtual std::string AsString() const = 0;
  // Writes AsString in Windows-1252 without a byte-order mark as the whole
  // content of AFileName, replacing it at once (a staged file, platform/files/StagedFile.h), so
  // that the books-folder source never reads half a file. Raises
  // qtk::EInOutError when the file cannot be written; nothing is retried.
  virtual void WriteToFile(const std::string& AFileName) const = 0;
};

class TRMF : public IRMF {
 public:
  TRMF& SetId(const std::string& AId) override;
  TRMF& SetTitle(const std::string& ATitle) override;
  TRMF& SetAuthor(const std::string& AAuthor) override;
  TRMF& SetNarrator(const std::string& ANarrator) override;
  TRMF& SetDescription(const std::string& ADescription) override;
  TRMF& SetDuration(qtk::TDateTime ADuration) override;
  TRMF& SetDiskset(const std::string& ADiskset) override;
  TRMF& SetFormat(const std::string& AFormat) override;
  TRMF& SetDate(qtk::TDateTime ADate) override;
  TRMF& SetLanguage(const std::string& ALanguage) override;
  TRMF& SetType(TRMFType AType) override;
  TRMF& SetISOFile(const std::string& AISOFile) override;
  TRMF& SetCopies(int32_t ACopies) override;
  std::string AsString() const override;
  void WriteToFile(const std::string& AFileName) const override;

 private:
  std::string FId, FTitle, FAuthor, FNarrator, FDescription, FDiskset, FFormat, FLanguage, FISOFile;
  qtk::TDateTime FDuration = 0;
  int32_t FCopies = 0;
  qtk::TDateTime FDate = 0;
  TRMFType FType = TRMFType::Audio;
};

// A new, empty builder.
std::shared_ptr<IRMF> CreateRMF();

}  // namespace halvora
