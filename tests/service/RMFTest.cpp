// The RMF builder: its fifteen lines, and that the file it writes reads
// back through the INI layer under the shared key names.
#include <gtest/gtest.h>

#include <filesystem>

#include "QTK.Exception.h"
#include "RMF.h"
#include "TestSupport.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;

// An unset builder still writes all fifteen lines with CRLF endings, so a reader never meets a
// missing key; publisher, page count, multimedia type and media type already hold fixed values.
TEST(RMF, EmptyBuilderGivesFifteenLines) {
  EXPECT_EQ(CreateRMF()->AsString(),
            "[MergeMetaData]\r\n"
            "dc:identifier = \r\n"
            "dc:title = \r\n"
            "dc:creator = \r\n"
            "dc:publisher = JNB\r\n"
            "dc:format = \r\n"
            "ncc:setInfo = \r\n"
            "ncc:totalTime = 00:00:00\r\n"
            "ncc:narrator = \r\n"
            "dc:date = 1899-12-30\r\n"
            "ncc:maxPageNormal = 157\r\n"
            "ncc:multimediaType = audioNcc\r\n"
            "[DDP]\r\n"
            "copies = 0\r\n"
            "mediaType = CDR\r\n");
}

// Each setter returns the builder, so calls chain, and a repeated setter overwrites, so "first"
// gives way to the later title; values are written exactly as held, including an equals sign,
// surrounding spaces and an embedded CRLF.
TEST(RMF, ChainedSettersFillTheLinesAndKeepTheLastValue) {
  auto rmf = CreateRMF();
  rmf->SetId("M100")
      .SetTitle("first")
      .SetTitle("Åsa = Öberg")
      .SetAuthor("A\r\nB")
      .SetNarrator(" N ")
      .SetDescription("not written")
      .SetLanguage("sv")
      .SetISOFile("/img/M100.iso")
      .SetDuration(qtk::EncodeTime(1, 2, 3, 0))
      .SetDiskset("1 of 2")
      .SetFormat("Daisy 2.02")
      .SetDate(qtk::EncodeDate(2024, 5, 1))
      .SetType(TRMFType::Video)
      .SetCopies(3);
  // Description, language and ISO file produce no line here, and TRMFType::Video changes only
  // mediaType, to DVDR, while multimediaType stays audioNcc.
  EXPECT_EQ(rmf->AsString(),
            "[MergeMetaData]\r\n"
            "dc:identifier = M100\r\n"
            "dc:title = Åsa = Öberg\r\n"
            "dc:creator = A\r\nB\r\n"  // written as held
            "dc:publisher = JNB\r\n"
            "dc:format = Daisy 2.02\r\n"
            "ncc:setInfo = 1 of 2\r\n"
            "ncc:totalTime = 01:02:03\r\n"
            "ncc:narrator =  N \r\n"
            "dc:date = 2024-05-01\r\n"
            "ncc:maxPageNormal = 157\r\n"
            "ncc:multimediaType = audioNcc\r\n"
            "[DDP]\r\n"
            "copies = 3\r\n"
            "mediaType = DVDR\r\n");
  TRMF builder;
  // Comparing addresses shows the chain hands back the same object, not a copy.
  EXPECT_EQ(&builder.SetId("x").SetCopies(1), &builder);
}

TEST(RMF, WrittenFileIsAnsiAndReadsBackUnderTheSharedKeys) {
  TTempFolder folder;
  const std::string file = folder / "M100.rmf";
  auto rmf = CreateRMF();
  rmf->SetId("M100").SetTitle("Åsa Öberg").SetAuthor("Författare").SetNarrator("Uppläsare").SetFormat("F")
      .SetDiskset("1 of 1").SetDuration(qtk::EncodeTime(0, 45, 0, 0)).SetDate(qtk::EncodeDate(2024, 5, 1))
      .SetCopies(2);
  std::filesystem::create_directory(file);  // a folder where the file should go
  // Writing onto a directory, and below a parent folder that does not exist, both raise
  // EInOutError.
  EXPECT_THROW(rmf->WriteToFile(file), qtk::EInOutError);
  std::filesystem::remove(file);
  EXPECT_THROW(rmf->WriteToFile(folder / "missing/M100.rmf"), qtk::EInOutError);

  rmf->WriteToFile(file);
  // A second write to the same path replaces the file; the entry count below shows nothing else is
  // left beside it.
  rmf->SetTitle("replaced").WriteToFile(file);
  const std::string bytes = ReadFileBytes(file);
  // The written bytes must not begin with the UTF-8 byte-order mark.
  EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));
  // The ö of "Författare" appears as the single byte 0xF6, so the UTF-8 source text is converted
  // to the ANSI code page on write.
  EXPECT_NE(bytes.find("dc:creator = F\xF6rfattare\r\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);

  struct Case { const char* section; const char* key; const char* value; };
  const Case cases[] = {
      {rmf::SectionMergeMetaData, rmf::KeyIdentifier, "M100"},
      {rmf::SectionMergeMetaData, rmf::KeyTitle, "replaced"},
      {rmf::SectionMergeMetaData, rmf::KeyCreator, "Författare"},
      {rmf::SectionMergeMetaData, rmf::KeyPublisher, rmf::PublisherBuilder},
      {rmf::SectionMergeMetaData, rmf::KeyFormat, "F"},
      {rmf::SectionMergeMetaData, rmf::KeySetInfo, "1 of 1"},
      {rmf::SectionMergeMetaData, rmf::KeyTotalTime, "00:45:00"},
      {rmf::SectionMergeMetaData, rmf::KeyNarrator, "Uppläsare"},
      {rmf::SectionMergeMetaData, rmf::KeyDate, "2024-05-01"},
      {rmf::SectionMergeMetaData, rmf::KeyMaxPageNormal, "157"},
      {rmf::SectionMergeMetaData, rmf::KeyMultimediaType, rmf::MultimediaTypeAudioNcc},
      {rmf::SectionDDP, rmf::KeyCopies, "2"},
      {rmf::SectionDDP, rmf::KeyMediaType, rmf::MediaTypeCDR},
  };
  // Each key is read through the INI layer by the shared constants, so builder and reader must
  // agree on names; the "<missing>" default makes an absent key visible, and the failure is tagged
  // with the key.
  for (const auto& c : cases) EXPECT_EQ(platform::ReadIniString(file, c.section, c.key, "<missing>"), c.value) << c.key;
  // Eleven keys, since fifteen lines less two section headers and the two DDP keys leave eleven.
  EXPECT_EQ(platform::ReadIniSection(file, rmf::SectionMergeMetaData).size(), 11u);
  // No description key is written, even though one was set in the previous test.
  EXPECT_FALSE(platform::IniKeyExists(file, rmf::SectionMergeMetaData, rmf::KeyDescription));
}
