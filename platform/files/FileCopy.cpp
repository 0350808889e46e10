// Whole-file copies for disc images of up to 9 GB: in the kernel where it
// can, through a temporary name so that no reader ever sees half an image.
#include "files/FileCopy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "files/Files.h"
#include "system/Random.h"

namespace platform {
namespace {

constexpr size_t kBlockSize = 1 << 20;  // 1 MiB
constexpr size_t kKernelChunk = 1 << 30;
// A copy that may be abandoned asks between parts this large, so that it
// gives up within a fraction of a second.
constexpr size_t kKernelChunkGivingUp = 32 << 20;

std::atomic<int64_t> gFaultAfterBytes{-1};
std::atomic<int> gFaultErrno{0};

const char* StepName(TFileStep AStep) {
  switch (AStep) {
    case TFileStep::Open: return "open";
    case TFileStep::Create: return "create";
    case TFileStep::Read: return "read";
    case TFileStep::Write: return "write";
    case TFileStep::Rename: return "rename";
  }
  return "?";
}

std::string HexDigest(const unsigned char* ADigest, unsigned ALength) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < ALength; ++i) {
    s += digits[ADigest[i] >> 4];
    s += digits[ADigest[i] & 0x0F];
  }
  return s;
}

// MD5 of the descriptor's content from offset 0: ALimit bytes exactly, or up
// to the end for a negative limit. Returns the errno of a failure in
// AError and "" then.
std::string Md5OfFd(int AFd, int64_t ALimit, int& AError) {
  AError = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    AError = ENOMEM;
    return "";
  }
  ::posix_fadvise(AFd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buffer(4 * kBlockSize);
  int64_t offset = 0;
  while (ALimit < 0 || offset < ALimit) {
    size_t want = buffer.size();
    if (ALimit >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), ALimit - offset));
    const ssize_t n = ::pread(AFd, buffer.data(), want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      AError = errno;
      return "";
    }
    if (n == 0) {
      if (ALimit < 0) break;
      AError = ENODATA;  // the file shrank under us
      return "";
    }
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return HexDigest(digest, length);
}

bool KernelCopyUnavailable(int AErrno) {
  return AErrno == EXDEV || AErrno == ENOSYS || AErrno == EINVAL || AErrno == EOPNOTSUPP || AErrno == EBADF;
}

// Copies ASize bytes from offset 0 of AIn to AOut. Throws FileError.
void CopyBytes(int AIn, int AOut, int64_t ASize, const std::string& ADest, const std::string& ASource,
               const std::function<bool()>& AGiveUp) {
  const int64_t faultAfter = gFaultAfterBytes.load();
  const int64_t limit = faultAfter >= 0 ? std::min(faultAfter, ASize) : ASize;
  const size_t kernelChunk = AGiveUp ? kKernelChunkGivingUp : kKernelChunk;
  loff_t inOffset = 0, outOffset = 0;
  bool kernel = true;
  std::vector<char> buffer;
  while (inOffset < limit) {
    if (AGiveUp && AGiveUp()) throw FileError(TFileStep::Write, ECANCELED, ADest);
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit - inOffset, kernel ? kernelChunk : kBlockSize));
    if (kernel) {
      const ssize_t n = ::copy_file_range(AIn, &inOffset, AOut, &outOffset, want, 0);
      if (n > 0) continue;
      if (n == 0) throw FileError(TFileStep::Read, ENODATA, ASource);
      if (errno == EINTR) continue;
      if (!KernelCopyUnavailable(errno)) throw FileError(TFileStep::Write, errno, ADest);
      kernel = false;
      buffer.resize(kBlockSize);
      continue;
    }
    const ssize_t got = ::pread(AIn, buffer.data(), want, inOffset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(TFileStep::Read, errno, ASource);
    if (got == 0) throw FileError(TFileStep::Read, ENODATA, ASource);
    ssize_t done = 0;
    while (done < got) {
      const ssize_t put = ::pwrite(AOut, buffer.data() + done, static_cast<size_t>(got - done), outOffset);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw FileError(TFileStep::Write, errno, ADest);
      done += put;
      outOffset += put;
    }
    inOffset += got;
  }
  if (limit < ASize) throw FileError(TFileStep::Write, gFaultErrno.load(), ADest);
}

std::string TemporaryNameFor(const std::string& ADest) {
  const auto slash = ADest.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : ADest.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? ADest : ADest.substr(slash + 1);
  unsigned char random[8];
  FillRandom(random, sizeof random);
  return folder + "." + base + "." + HexDigest(random, sizeof random) + ".tmp";
}

}  // namespace

FileError::FileError(TFileStep AStep, int AErrno, const std::string& APath)
    : std::system_error(AErrno, std::generic_category(), std::string(StepName(AStep)) + " " + APath),
      FStep(AStep),
      FPath(APath) {}

TSourceFile::TSourceFile(const std::string& APath, bool ARegularOnly) : FPath(APath) {
  FFd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (ARegularOnly ? O_NOFOLLOW | O_NONBLOCK : 0));
  if (FFd < 0) throw FileError(TFileStep::Open, errno, APath);
  struct stat st {};
  if (::fstat(FFd, &st) != 0) {
    const int err = errno;
    ::close(FFd);
    throw FileError(TFileStep::Open, err, APath);
  }
  if (S_ISDIR(st.st_mode) || (ARegularOnly && !S_ISREG(st.st_mode))) {
    ::close(FFd);
    throw FileError(TFileStep::Open, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, APath);
  }
  FSize = static_cast<int64_t>(st.st_size);
  FMode = st.st_mode;
  FDevice = st.st_dev;
  FInode = st.st_ino;
}

TSourceFile::~TSourceFile() {
  if (FFd >= 0) ::close(FFd);
}

bool TSourceFile::IsSameFileAs(const std::string& APath) const {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
}

std::string CopyIntoPlace(const TSourceFile& ASource, const std::string& ADestName, const TCopyOptions& AOptions) {
  // A destination that is a symbolic link is written through, as an
  // overwrite in place would: the file it points to is replaced. A copy
  // that must not replace wants the name itself free, so a link there
  // fails it like any other file.
  std::string dest = ADestName;
  struct stat link {};
  if (AOptions.Replace && ::lstat(ADestName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(ADestName, ec);
    if (!ec) dest = target.string();
  }
  std::string temp;
  int out = -1;
  for (int attempt = 0; out < 0; ++attempt) {
    temp = TemporaryNameFor(dest);
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (out < 0 && (errno != EEXIST || attempt > 8)) throw FileError(TFileStep::Create, errno, dest);
  }
  struct TCleanup {
    int& Fd;
    const std::string& Name;
    bool Armed = true;
    ~TCleanup() {
      if (Fd >= 0) ::close(Fd);
      if (Armed) ::unlink(Name.c_str());
    }
  } cleanup{out, temp};

  struct stat old {};
  if (AOptions.KeepSourceMode) ::fchmod(out, ASource.Mode() & 07777);
  else if (::stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(out, old.st_mode & 07777);

  std::string digest;
  int hashError = 0;
  std::thread hasher;
  if (AOptions.WithDigest)
    hasher = std::thread([&] { digest = Md5OfFd(ASource.Fd(), ASource.Size(), hashError); });
  try {
    CopyBytes(ASource.Fd(), out, ASource.Size(), dest, ASource.Path(), AOptions.GiveUp);
  } catch (...) {
    if (hasher.joinable()) hasher.join();
    throw;
  }
  if (hasher.joinable()) hasher.join();
  if (hashError != 0) throw FileError(TFileStep::Read, hashError, ASource.Path());

  if (AOptions.Flush && ::fsync(out) != 0) throw FileError(TFileStep::Write, errno, dest);
  const int closing = out;
  out = -1;
  if (::close(closing) != 0) throw FileError(TFileStep::Write, errno, dest);

  if (AOptions.BeforePlacing) AOptions.BeforePlacing();
  if (AOptions.Replace) {
    // Replacing is what the caller asked for here: the whole new file takes
    // the old one's place in one step.
    if (::rename(temp.c_str(), dest.c_str()) != 0) throw FileError(TFileStep::Rename, errno, dest);
  } else {
    try {
      // The temporary name lies beside the destination: never a move
      // between file systems.
      RenameNoReplace(temp, dest, false);
    } catch (const std::system_error& e) {
      throw FileError(TFileStep::Rename, e.code().value(), dest);
    }
  }
  cleanup.Armed = false;
  return digest;
}

std::string FileMD5(const std::string& APath) {
  TSourceFile file(APath);
  int error = 0;
  std::string digest = Md5OfFd(file.Fd(), -1, error);
  if (error != 0) throw FileError(TFileStep::Read, error, APath);
  return digest;
}

TScopedWriteFault::TScopedWriteFault(int64_t AAfterBytes, int AErrno) {
  gFaultErrno.store(AErrno);
  gFaultAfterBytes.store(AAfterBytes);
}

TScopedWriteFault::~TScopedWriteFault() { gFaultAfterBytes.store(-1); }

}  // namespace platform
