// A book's files, reached through the folder its listing opened. The owner's
// rights are taken on around each single step on the owner's files, on the
// calling thread only, and given back before the step's result is used, so
// that a copy made from the opened image, say, is written with the
// service's own rights.
#include "BookUnit.h"

#include "files/Wildcard.h"

#include <cerrno>
#include <string_view>
#include <utility>

namespace halvora {

TBook::TBook(platform::TFolderPtr AFolder, std::string ABaseName, uid_t AOwner, std::string ARMFName)
    : FFolder(std::move(AFolder)),
      FBaseName(std::move(ABaseName)),
      FRMFName(ARMFName.empty() ? FBaseName + RMFExtension : std::move(ARMFName)),
      FOwner(AOwner),
      FOwnerRights(AOwner) {}

TBookPtr TBook::Make(platform::TFolderPtr AFolder, std::string ABaseName, uid_t AOwner, std::string ARMFName) {
  return std::make_shared<const TBook>(std::move(AFolder), std::move(ABaseName), AOwner, std::move(ARMFName));
}

std::string TBook::Name(const char* AExtension) const {
  return AExtension == std::string_view(RMFExtension) ? FRMFName : FBaseName + AExtension;
}

TBookPtr TBook::AtPath(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : AFileName.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string rmfName = platform::MatchesMask(name, RMFMask) ? name : base + RMFExtension;
  platform::TFolderPtr opened = platform::TFolder::Open(folder);
  const std::optional<platform::TDirEntry> rmf = opened->Entry(rmfName);
  return Make(std::move(opened), base, rmf ? rmf->Owner : 0, rmfName);
}

TBookPtr TBook::Renamed(const std::string& ABaseName) const {
  auto book = std::make_shared<TBook>(*this);
  book->FBaseName = ABaseName;
  book->FRMFName = ABaseName + RMFExtension;
  return book;
}

bool TBook::IsOwnersFile(const std::string& AName) { return !platform::MatchesMask(AName, LockFileMask); }

std::optional<platform::TDirEntry> TBook::Entry(const char* AExtension) const {
  return FFolder->Entry(Name(AExtension));
}

bool TBook::Has(const char* AExtension) const { return FFolder->Exists(Name(AExtension)); }

bool TBook::HasRegularFile(const char* AExtension) const { return FFolder->IsSingleRegularFile(Name(AExtension)); }

bool TBook::OwnerMayMove(const std::string& AImageName) const {
  return FOwnerRights.Run(
      [&] { return FFolder->MayReadAndRemove(FRMFName) && FFolder->MayReadAndRemove(AImageName); });
}

std::optional<std::string> TBook::ReadRMFBytes() const {
  try {
    return FOwnerRights.Run([&] { return FFolder->ReadFile(Name(RMFExtension), MaxRMFBytes); });
  } catch (const platform::FileError& e) {
    if (e.code().value() == ENOENT) return std::nullopt;
    throw;
  }
}

std::optional<platform::TIniDocument> TBook::ReadRMF(platform::TIniDecoding ADecoding) const {
  const std::optional<std::string> bytes = ReadRMFBytes();
  if (!bytes) return std::nullopt;
  return platform::TIniDocument(*bytes, ADecoding);
}

platform::TSourceFile TBook::OpenImage() const {
  platform::TFd image = FOwnerRights.Run([&] { return FFolder->OpenRegularFile(Name(ImageExtension)); });
  return platform::TSourceFile(std::move(image), Path(ImageExtension));
}

void TBook::Rename(const std::string& AName, const std::string& ANewName) const {
  if (!IsOwnersFile(AName)) return FFolder->Rename(AName, ANewName);
  FOwnerRights.Run([&] {
    // First, so that the file never has a name that the service gave it
    // while it could still run as a program.
    FFolder->DropProgramBits(AName);
    FFolder->Rename(AName, ANewName);
  });
}

bool TBook::Delete(const char* AExtension) const {
  if (!IsOwnersFile(Name(AExtension))) return FFolder->Delete(Name(AExtension));
  return FOwnerRights.Run([&] { return FFolder->Delete(Name(AExtension)); });
}

}  // namespace halvora
