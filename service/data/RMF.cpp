// The RMF builder for a movie. The lines and their order are fixed here,
// every value is written as it was set, and the text goes out in Windows-1252
// with CR LF line ends; WriteToFile replaces the file in one step, so that
// the books-folder source never reads half an RMF file.
#include "RMF.h"

#include <system_error>

#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "codepage/Codepage.h"
#include "files/StagedFile.h"

namespace halvora {

using qtk::Format;

TRMF& TRMF::SetId(const std::string& AId) { FId = AId; return *this; }
TRMF& TRMF::SetTitle(const std::string& ATitle) { FTitle = ATitle; return *this; }
TRMF& TRMF::SetAuthor(const std::string& AAuthor) { FAuthor = AAuthor; return *this; }
TRMF& TRMF::SetNarrator(const std::string& ANarrator) { FNarrator = ANarrator; return *this; }
TRMF& TRMF::SetDescription(const std::string& ADescription) { FDescription = ADescription; return *this; }
TRMF& TRMF::SetDuration(qtk::TDateTime ADuration) { FDuration = ADuration; return *this; }
TRMF& TRMF::SetDiskset(const std::string& ADiskset) { FDiskset = ADiskset; return *this; }
TRMF& TRMF::SetFormat(const std::string& AFormat) { FFormat = AFormat; return *this; }
TRMF& TRMF::SetDate(qtk::TDateTime ADate) { FDate = ADate; return *this; }
TRMF& TRMF::SetLanguage(const std::string& ALanguage) { FLanguage = ALanguage; return *this; }
TRMF& TRMF::SetType(TRMFType AType) { FType = AType; return *this; }
TRMF& TRMF::SetISOFile(const std::string& AISOFile) { FISOFile = AISOFile; return *this; }
TRMF& TRMF::SetCopies(int32_t ACopies) { FCopies = ACopies; return *this; }

std::string TRMF::AsString() const {
  const std::string dc = "dc:%s = %s";
  const std::string ncc = "ncc:%s = %s";
  const std::string lines[] = {
      "[" + std::string(rmf::SectionMergeMetaData) + "]",
      Format(dc, {"identifier", FId}),
      Format(dc, {"title", FTitle}),
      Format(dc, {"creator", FAuthor}),
      Format(dc, {"publisher", rmf::PublisherBuilder}),
      Format(dc, {"format", FFormat}),
      Format(ncc, {"setInfo", FDiskset}),
      Format(ncc, {"totalTime", qtk::TimeToStr(FDuration)}),
      Format(ncc, {"narrator", FNarrator}),
      Format(dc, {"date", qtk::DateToStr(FDate)}),
      Format("ncc:%s = %d", {"maxPageNormal", rmf::MaxPageNormal}),
      Format(ncc, {"multimediaType", rmf::MultimediaTypeAudioNcc}),
      "[" + std::string(rmf::SectionDDP) + "]",
      Format("%s = %d", {rmf::KeyCopies, FCopies}),
      Format("%s = %s", {rmf::KeyMediaType, FType == TRMFType::Video ? rmf::MediaTypeDVDR : rmf::MediaTypeCDR}),
  };
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

void TRMF::WriteToFile(const std::string& AFileName) const {
  const std::string bytes = platform::Utf8ToAnsi(AsString());
  try {
    platform::ReplaceFileContents(AFileName, bytes);
  } catch (const std::system_error& e) {
    throw qtk::EInOutError(e.what());
  }
}

std::shared_ptr<IRMF> CreateRMF() { return std::make_shared<TRMF>(); }

}  // namespace halvora
