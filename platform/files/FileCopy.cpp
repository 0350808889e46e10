// Whole-file copies for disc images of up to 9 GB: in the kernel where it
// can, through a temporary name so that no reader ever sees half an image.
#include "files/FileCopy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "files/StagedFile.h"

namespace platform {
namespace {

constexpr size_t kBlockSize = 1 << 20;  // 1 MiB
constexpr size_t kKernelChunk = 1 << 30;
// A copy that may be abandoned asks between parts this large, so that it
// gives up within a fraction of a second.
constexpr size_t kKernelChunkGivingUp = 32 << 20;

std::atomic<int64_t> gFaultAfterBytes{-1};
std::atomic<int> gFaultErrno{0};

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

}  // namespace

TSourceFile::TSourceFile(const std::string& APath, bool ARegularOnly)
    : FPath(APath),
      FFd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (ARegularOnly ? O_NOFOLLOW | O_NONBLOCK : 0))) {
  if (!FFd.Valid()) throw FileError(TFileStep::Open, errno, APath);
  struct stat st {};
  if (::fstat(FFd.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
  if (S_ISDIR(st.st_mode)) throw FileError(TFileStep::Open, EISDIR, APath);
  if (ARegularOnly && !S_ISREG(st.st_mode)) throw FileError(TFileStep::Open, EINVAL, APath);
  FSize = static_cast<int64_t>(st.st_size);
  FMode = st.st_mode;
  FDevice = st.st_dev;
  FInode = st.st_ino;
}

bool TSourceFile::IsSameFileAs(const std::string& APath) const {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
}

std::string CopyIntoPlace(const TSourceFile& ASource, const std::string& ADestName, const TCopyOptions& AOptions) {
  // When replacing, a destination that is a symbolic link is written
  // through, as an overwrite in place would be. A copy that must not replace
  // wants the name itself free, so a link there fails it like any file.
  TStagedFile staged(ADestName, {.ThroughLink = AOptions.Replace,
                                 .FlushFile = AOptions.Flush,
                                 .FlushFolder = AOptions.FlushFolder});
  if (AOptions.KeepSourceMode) staged.SetMode(ASource.Mode());
  const std::string& dest = staged.Target();

  std::string digest;
  int hashError = 0;
  std::thread hasher;
  if (AOptions.WithDigest)
    hasher = std::thread([&] { digest = Md5OfFd(ASource.Fd(), ASource.Size(), hashError); });
  try {
    CopyBytes(ASource.Fd(), staged.Fd(), ASource.Size(), dest, ASource.Path(), AOptions.GiveUp);
  } catch (...) {
    if (hasher.joinable()) hasher.join();
    throw;
  }
  if (hasher.joinable()) hasher.join();
  if (hashError != 0) throw FileError(TFileStep::Read, hashError, ASource.Path());

  staged.Close();
  if (AOptions.BeforePlacing) AOptions.BeforePlacing();
  staged.Commit(AOptions.Replace ? TCommit::Replace : TCommit::NoReplace);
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
