// Whole-file copies, the way disc images of up to 9 GB reach the producers'
// work folders and the library. The bytes go into a staged file, so that the
// destination's name shows its old content or the whole copy, never a part;
// copy_file_range lets the kernel do the work where it can, with a plain read
// and write loop where it cannot. The digests that callers check a copy by
// are taken on threads of their own beside the copy, the destination's read
// back from the file on the disk rather than from memory, so that it vouches
// for what was really written. A copy that may be given up asks between parts
// of at most 32 MiB, and so stops within a fraction of a second.
#include "files/FileCopy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "files/StagedFile.h"

namespace platform {
namespace {

constexpr size_t kBlockSize = 1 << 20;  // 1 MiB
constexpr size_t kKernelChunk = 1 << 30;
// A copy that may be abandoned asks between parts this large, so that it
// gives up within a fraction of a second; a copy whose bytes are read back
// while it runs reports its progress after each such part.
constexpr size_t kKernelChunkSmall = 32 << 20;

std::atomic<int64_t> gFaultAfterBytes{-1};
std::atomic<int> gFaultErrno{0};
std::atomic<bool> gFaultStagedWrites{false};

std::string HexDigest(const unsigned char* ADigest, unsigned ALength) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < ALength; ++i) {
    s += digits[ADigest[i] >> 4];
    s += digits[ADigest[i] & 0x0F];
  }
  return s;
}

// An MD5 digest fed from a descriptor, part by part.
class TMd5Reader {
 public:
  explicit TMd5Reader(int AFd) : FFd(AFd), FContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free), FBuffer(4 * kBlockSize) {
    if (!FContext || EVP_DigestInit_ex(FContext.get(), EVP_md5(), nullptr) != 1) FError = ENOMEM;
    ::posix_fadvise(AFd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  // Hashes the bytes from where the last call ended up to AEnd, or up to the
  // end of the file for a negative AEnd. False, with Error set, on a failed
  // read or a file that ends before AEnd.
  bool ReadTo(int64_t AEnd) {
    while (FError == 0 && (AEnd < 0 || FOffset < AEnd)) {
      size_t want = FBuffer.size();
      if (AEnd >= 0) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), AEnd - FOffset));
      const ssize_t n = ::pread(FFd, FBuffer.data(), want, FOffset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FError = errno;
      if (n == 0 && AEnd < 0) break;
      if (n == 0) FError = ENODATA;  // the file shrank under us
      if (n <= 0) break;
      EVP_DigestUpdate(FContext.get(), FBuffer.data(), static_cast<size_t>(n));
      FOffset += n;
    }
    return FError == 0;
  }

  std::string Digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(FContext.get(), digest, &length);
    return HexDigest(digest, length);
  }

  int Error() const { return FError; }

 private:
  int FFd;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> FContext;
  std::vector<unsigned char> FBuffer;
  int64_t FOffset = 0;
  int FError = 0;
};

// MD5 of the descriptor's content from offset 0: ALimit bytes exactly, or up
// to the end for a negative limit. Returns the errno of a failure in
// AError and "" then.
std::string Md5OfFd(int AFd, int64_t ALimit, int& AError) {
  TMd5Reader reader(AFd);
  const bool read = reader.ReadTo(ALimit);
  AError = reader.Error();
  return read ? reader.Digest() : "";
}

// The digest of a file that is being written, read back from the file
// through a descriptor of its own, never from what the writer holds in
// memory, and taken on a thread of its own close behind the writer: the
// writer reports how far the file is written, the thread hashes up to
// there and waits for more.
class TTrailingDigest {
 public:
  TTrailingDigest(TFd AFile, int64_t ASize)
      : FFile(std::move(AFile)), FSize(ASize), FThread([this] { Run(); }) {}
  ~TTrailingDigest() {
    Abandon();
    if (FThread.joinable()) FThread.join();
  }
  TTrailingDigest(const TTrailingDigest&) = delete;
  TTrailingDigest& operator=(const TTrailingDigest&) = delete;

  void Written(int64_t ABytes) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FWritten = ABytes;
    }
    FMore.notify_one();
  }
  // The writer failed: the thread ends without a digest.
  void Abandon() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FAbandoned = true;
    }
    FMore.notify_one();
  }
  // Waits for the thread; the digest, or "" with AError set.
  std::string Finish(int& AError) {
    FThread.join();
    AError = FError;
    return FDigest;
  }

 private:
  void Run() {
    TMd5Reader reader(FFile.Get());
    int64_t hashed = 0;
    while (reader.Error() == 0 && hashed < FSize) {
      {
        std::unique_lock<std::mutex> lock(FLock);
        FMore.wait(lock, [&] { return FAbandoned || FWritten > hashed; });
        if (FAbandoned) {
          FError = ECANCELED;
          return;
        }
        hashed = FWritten;
      }
      reader.ReadTo(hashed);
    }
    FError = reader.Error();
    if (FError == 0) FDigest = reader.Digest();
  }

  TFd FFile;
  const int64_t FSize;
  std::mutex FLock;
  std::condition_variable FMore;
  int64_t FWritten = 0;
  bool FAbandoned = false;
  std::string FDigest;
  int FError = 0;
  std::thread FThread;  // last: it starts once everything above is set up
};

// The staged file opened once more, for reading: the very file being
// written, or a FileError.
TFd ReadBack(const TStagedFile& AStaged) {
  TFd file(::open(AStaged.TemporaryName().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!file.Valid()) throw FileError(TFileStep::Read, errno, AStaged.Target());
  struct stat written {}, read {};
  if (::fstat(AStaged.Fd(), &written) != 0 || ::fstat(file.Get(), &read) != 0)
    throw FileError(TFileStep::Read, errno, AStaged.Target());
  // Somebody put another file under the temporary name.
  if (written.st_dev != read.st_dev || written.st_ino != read.st_ino)
    throw FileError(TFileStep::Read, ESTALE, AStaged.Target());
  return file;
}

bool KernelCopyUnavailable(int AErrno) {
  return AErrno == EXDEV || AErrno == ENOSYS || AErrno == EINVAL || AErrno == EOPNOTSUPP || AErrno == EBADF;
}

// Copies ASize bytes from offset 0 of AIn to AOut, telling AWritten, when
// given, how far AOut is written after each part. Throws FileError.
void CopyBytes(int AIn, int AOut, int64_t ASize, const std::string& ADest, const std::string& ASource,
               const std::function<bool()>& AGiveUp, const std::function<void(int64_t)>& AWritten) {
  const int64_t faultAfter = gFaultAfterBytes.load();
  const int64_t limit = faultAfter >= 0 ? std::min(faultAfter, ASize) : ASize;
  const size_t kernelChunk = AGiveUp || AWritten ? kKernelChunkSmall : kKernelChunk;
  loff_t inOffset = 0, outOffset = 0;
  bool kernel = true;
  std::vector<char> buffer;
  while (inOffset < limit) {
    if (AGiveUp && AGiveUp()) throw FileError(TFileStep::Write, ECANCELED, ADest);
    const size_t want = static_cast<size_t>(std::min<int64_t>(limit - inOffset, kernel ? kernelChunk : kBlockSize));
    if (kernel) {
      const ssize_t n = ::copy_file_range(AIn, &inOffset, AOut, &outOffset, want, 0);
      if (n > 0 && AWritten) AWritten(outOffset);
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
    if (AWritten) AWritten(outOffset);
  }
  if (limit < ASize) throw FileError(TFileStep::Write, gFaultErrno.load(), ADest);
}

}  // namespace

namespace {

TFd OpenSource(const std::string& APath, bool ARegularOnly) {
  TFd fd(::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (ARegularOnly ? O_NOFOLLOW | O_NONBLOCK : 0)));
  if (!fd.Valid()) throw FileError(TFileStep::Open, errno, APath);
  return fd;
}

}  // namespace

TSourceFile::TSourceFile(const std::string& APath, bool ARegularOnly) : TSourceFile(OpenSource(APath, ARegularOnly), APath) {
  if (ARegularOnly && (FMode & S_IFMT) != S_IFREG) throw FileError(TFileStep::Open, EINVAL, APath);
}

TSourceFile::TSourceFile(TFd AFd, const std::string& APath) : FPath(APath), FFd(std::move(AFd)) {
  if (!FFd.Valid()) throw FileError(TFileStep::Open, EBADF, APath);
  struct stat st {};
  if (::fstat(FFd.Get(), &st) != 0) throw FileError(TFileStep::Open, errno, APath);
  if (S_ISDIR(st.st_mode)) throw FileError(TFileStep::Open, EISDIR, APath);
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
  if (AOptions.NewFileMode) staged.SetMode(staged.CreatedMode() & 0644);
  const std::string& dest = staged.Target();

  std::string digest;
  int hashError = 0;
  std::thread hasher;
  if (AOptions.WithDigest)
    hasher = std::thread([&] { digest = Md5OfFd(ASource.Fd(), ASource.Size(), hashError); });
  std::unique_ptr<TTrailingDigest> readBack;
  std::function<void(int64_t)> written;
  try {
    if (AOptions.DestinationDigest) {
      readBack = std::make_unique<TTrailingDigest>(ReadBack(staged), ASource.Size());
      written = [&readBack](int64_t ABytes) { readBack->Written(ABytes); };
    }
    CopyBytes(ASource.Fd(), staged.Fd(), ASource.Size(), dest, ASource.Path(), AOptions.GiveUp, written);
  } catch (...) {
    if (hasher.joinable()) hasher.join();
    throw;  // the read-back thread is abandoned with its object
  }
  if (hasher.joinable()) hasher.join();
  if (hashError != 0) throw FileError(TFileStep::Read, hashError, ASource.Path());
  if (readBack) {
    int readError = 0;
    *AOptions.DestinationDigest = readBack->Finish(readError);
    if (readError != 0) throw FileError(TFileStep::Read, readError, dest);
  }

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

TScopedWriteFault::TScopedWriteFault(int64_t AAfterBytes, int AErrno, bool AStagedWritesToo) {
  gFaultErrno.store(AErrno);
  gFaultStagedWrites.store(AStagedWritesToo);
  gFaultAfterBytes.store(AAfterBytes);
}

TScopedWriteFault::~TScopedWriteFault() { gFaultAfterBytes.store(-1); }

int StagedWriteFaultAt(int64_t ABytes) {
  const int64_t faultAfter = gFaultAfterBytes.load();
  return faultAfter >= 0 && gFaultStagedWrites.load() && ABytes > faultAfter ? gFaultErrno.load() : 0;
}

}  // namespace platform
