// The values of a book's RMF file on their way into the files that device
// software reads: the disc publisher's job request, the order of the order
// software, the NetPublisher job file and merge text, and the production
// system's labelfile.mrg. The input is the RMF file. The producers are made
// as the source makes them and prepare the job as they do before they hand
// it over; each file is written as its producer writes it and read back.
// Every second input is read as UTF-8, the others as Windows-1252 (the
// setting "UseUTF8").
//
// What holds for every input: no value adds a line or a field. Each file
// has exactly its lines, each line begins with its own key, no byte of a
// CR, LF or NUL stands anywhere but in the line ends, every quoted item of
// the merge texts is one item, and a label value stands in its field as
// its producer hands it over.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BookProducersUnit.h"
#include "BookUnit.h"
#include "EpsonThreadUnit.h"
#include "Fuzz.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "QTK.Log.h"
#include "QTK.Misc.h"
#include "QTK.TextFile.h"
#include "QTK.ValueListClass.h"
#include "ServiceFolder.h"
#include "codepage/Codepage.h"
#include "inifile/IniFile.h"

namespace {

namespace fs = std::filesystem;
using halvora::TJsonObject;
using halvora::fuzz::Shown;

// The kinds with the steps that the target takes in their place.
class TPrimera : public halvora::TPrimeraThread {
 public:
  using TPrimeraThread::TPrimeraThread;
  using TPrimeraThread::Prepare;
  using TProducerThread::WriteDeviceFile;
};

class TEpson : public halvora::TEpsonThread {
 public:
  using TEpsonThread::TEpsonThread;
  using TEpsonThread::Prepare;
};

class TNetPublisher : public halvora::TNetPublisherThread {
 public:
  using TNetPublisherThread::TNetPublisherThread;
  using TNetPublisherThread::Prepare;
};

struct TInstallation {
  TInstallation() {
    qtk::Log()->RemoveLogTarget("DEBUGSTR");
    Env.Set("HALVORA_DRIVE_ROOT", Folder / "drives");
    halvora::test::WriteFileBytes(Base + ".iso", "ISO IMAGE");
    halvora::test::WriteFileBytes(Label, "LABEL");
    for (const bool utf8 : {false, true}) {
      TJsonObject producers = TJsonObject::object();
      for (const auto& [id, type] : {std::pair{"Primera", halvora::PrimeraProducerTypeId},
                                     std::pair{"Epson", halvora::EpsonProducerTypeId},
                                     std::pair{"NetPublisher", halvora::NetPublisherProducerTypeId}})
        producers[id] = {{"Active", true}, {"Type", type}, {"Work Folder", Work + "/" + id}, {"Label File", Label}};
      Configs[utf8] = TJsonObject{{"halvora", {{"Library Name", "Malmö stadsbibliotek"},
                                               {"Department Name", "Talbok"}, {"UseUTF8", utf8}}},
                                  {"Sources", {{"S1", {{"Active", true}}}}},
                                  {"Producers", producers}};
    }
  }
  halvora::test::TServiceFolder Folder;
  halvora::test::TScopedEnv Env;
  const std::string Base = Folder.BooksFolder() + "/BOOK";
  const std::string Label = Folder / "label.std";
  const std::string Work = Folder / "work";
  const std::string Written = Folder / "written";
  TJsonObject Configs[2];
  bool Utf8 = false;
};

TInstallation& Installation() {
  static TInstallation installation;
  return installation;
}

// The lines of a file for device software: each ends with CR LF, and no
// other byte is a CR, an LF or a NUL.
std::vector<std::string> Lines(const std::string& ABytes) {
  FUZZ_CHECK(ABytes.ends_with("\r\n"), Shown(ABytes));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < ABytes.size()) {
    const size_t end = ABytes.find("\r\n", start);
    lines.push_back(ABytes.substr(start, end - start));
    FUZZ_CHECK(lines.back().find_first_of(std::string("\r\n\0", 3)) == std::string::npos, Shown(lines.back()));
    start = end + 2;
  }
  return lines;
}

std::string Written(const std::string& AFile) { return halvora::test::ReadFileBytes(AFile); }

// A value as a key=value line of a device file holds it.
std::string Held(const std::string& AValue) { return platform::Utf8ToAnsi(qtk::OneLine(AValue)); }

// The label fields' values, in their order.
std::vector<std::string> Values(const std::vector<std::string>& AFields) {
  std::vector<std::string> values;
  for (const std::string& field : AFields) values.push_back(field.substr(field.find('=') + 1));
  return values;
}

void CheckKeyLines(const std::vector<std::string>& ALines, const std::vector<std::string>& AKeys) {
  FUZZ_CHECK(ALines.size() == AKeys.size(), std::to_string(ALines.size()) + " lines, not " + std::to_string(AKeys.size()) + ": " + Shown(ALines.back()));
  for (size_t i = 0; i < AKeys.size(); ++i) FUZZ_CHECK(ALines[i].starts_with(AKeys[i]), Shown(ALines[i]));
}

// A line of quoted items, each followed by ASeparator (AFinal after the
// last): the items' texts.
std::vector<std::string> QuotedItems(const std::string& ALine, const std::string& ASeparator,
                                     const std::string& AFinal) {
  std::vector<std::string> items;
  size_t at = 0;
  while (at < ALine.size()) {
    FUZZ_CHECK(ALine[at] == '"', Shown(ALine));
    const size_t close = ALine.find('"', at + 1);
    FUZZ_CHECK(close != std::string::npos, Shown(ALine));
    items.push_back(ALine.substr(at + 1, close - at - 1));
    at = close + 1;
    if (ALine.compare(at, std::string::npos, AFinal) == 0) break;
    FUZZ_CHECK(ALine.compare(at, ASeparator.size(), ASeparator) == 0, Shown(ALine));
    at += ASeparator.size();
  }
  return items;
}

void CheckPrimera(TPrimera& AProducer, const std::string& AFile) {
  TPrimera::WriteDeviceFile(AFile, AProducer.JobRequestLines("1-0000ABCD"));
  std::vector<std::string> keys{"JobID=",     "ClientId=",    "ImageFile=",   "PrintLabel=", "VolumeName=",
                                "VerifyDisc=", "Copies=",     "PrintReject=", "CloseDisc="};
  keys.resize(keys.size() + AProducer.LabelFileFields().size(), "MergeField=");
  const std::vector<std::string> lines = Lines(Written(AFile));
  CheckKeyLines(lines, keys);
  FUZZ_CHECK(lines[6] == "Copies=" + std::to_string(AProducer.Copies()), lines[6]);
  const std::vector<std::string> values = Values(AProducer.LabelFileFields());
  for (size_t i = 0; i < values.size(); ++i)
    FUZZ_CHECK(lines[9 + i] == "MergeField=" + Held(values[i]), Shown(lines[9 + i]) + " for " + Shown(values[i]));
}

void CheckEpson(TEpson& AProducer, const std::string& AFile) {
  TPrimera::WriteDeviceFile(AFile, AProducer.OrderLines("0000ABCD"));
  CheckKeyLines(Lines(Written(AFile)), {"JOB_ID=", "PUBLISHER=", "DISC_TYPE=", "IMAGE=", "LABEL=", "REPLACE_FIELD="});
}

// As the NetPublisher producer saves its files; the writer adds to a file
// that is there, and the producer deletes one before.
void SaveAnsiLines(const std::string& AFile, const std::vector<std::string>& ALines) {
  fs::remove(AFile);
  const qtk::IQTKTextFilePtr file = qtk::OpenAnsiTextFile(AFile);
  for (const std::string& line : ALines) file->WriteLn(line);
  file->Flush();
}

void CheckNetPublisher(TNetPublisher& AProducer, const std::string& AFile) {
  SaveAnsiLines(AFile, AProducer.JobRequestLines());
  CheckKeyLines(Lines(Written(AFile)),
                {"Media = CDR", "Filetype = IMAGE", "file = ", "label = ", "merge = ", "copies = "});
  SaveAnsiLines(AFile, {AProducer.MergeFieldsLine()});
  const std::vector<std::string> lines = Lines(Written(AFile));
  FUZZ_CHECK(lines.size() == 1, std::to_string(lines.size()) + " lines");
  const std::vector<std::string> items = QuotedItems(lines[0], ",", ",");
  FUZZ_CHECK(items.size() == AProducer.LabelFileFields().size(), Shown(lines[0]));
}

// The production system's merge file, as its producer writes it, with at
// most a few copies: each copy is one more line of the same values.
void CheckMergeFile(const std::vector<std::string>& AFields, int32_t ACopies, const std::string& AFile) {
  const int32_t copies = std::clamp(ACopies, -1, 3);
  qtk::SaveAsCsv(AFile, AFields, copies);
  const std::vector<std::string> lines = Lines(Written(AFile));
  FUZZ_CHECK(lines.size() == static_cast<size_t>(std::max(copies, 0) + 2), std::to_string(lines.size()) + " lines");
  const std::vector<std::string> values = QuotedItems(lines[1], ", ", "");
  FUZZ_CHECK(values.size() == AFields.size(), Shown(lines[1]));
  FUZZ_CHECK(QuotedItems(lines[0], ", ", "").size() == AFields.size(), Shown(lines[0]));
  for (size_t i = 2; i < lines.size(); ++i) FUZZ_CHECK(lines[i] == lines[1], Shown(lines[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TInstallation& installation = Installation();
  installation.Utf8 = !installation.Utf8;
  installation.Folder.WriteConfig(installation.Configs[installation.Utf8]);
  halvora::test::WriteFileBytes(installation.Base + ".rmf", std::string(halvora::fuzz::Bytes(AData, ASize)));
  // Locked, as the source hands a book over.
  platform::WriteIniString(installation.Base + ".processing", "Workers", "S1", "2024-10-27 01:00:00");
  const halvora::TBookPtr book = halvora::TBook::AtPath(installation.Base + ".rmf");
  const qtk::TValueListClass params(halvora::JobParameters(*book));

  auto primera = halvora::TProducerThread::Create<TPrimera>(nullptr, "Primera", "S1", params, book);
  primera->Prepare();
  CheckPrimera(*primera, installation.Written);
  CheckMergeFile(primera->LabelFileFields(), primera->Copies(), installation.Written);

  auto epson = halvora::TProducerThread::Create<TEpson>(nullptr, "Epson", "S1", params, book);
  epson->Prepare();
  CheckEpson(*epson, installation.Written);

  auto netPublisher = halvora::TProducerThread::Create<TNetPublisher>(nullptr, "NetPublisher", "S1", params, book);
  netPublisher->Prepare();
  CheckNetPublisher(*netPublisher, installation.Written);

  // The next input's book starts without a lock file and work copies.
  fs::remove(installation.Base + ".processing");
  fs::remove_all(installation.Work);
  return 0;
}
