// A stand-in for the production system's vendor library, for tests: a shared
// library with the ten exports that the service binds to. It plays a script
// and keeps a journal of every call with its buffers, both named by
// environment variables, so that a test can drive it in its own process and
// in a service process that it starts.
//
// FAKE_RIMAGE_SCRIPT names the script, read again at every connect and every
// job creation, so a test may rewrite it between books. Without one, every
// connect and every job succeeds and a job completes at its first poll.
// One directive a line; blank lines and lines beginning with "#" are skipped:
//   connect ok|null       what RimageConnect returns (default ok)
//   job [TEXT]            begins one job's script. A job made by a creator
//                         whose first name (image, parent folder, or label for
//                         a copy job) contains TEXT takes the first such block;
//                         other jobs take the blocks without TEXT in turn,
//                         counted from the last connect, the last repeating.
//   create ok|null        what the job creator returns (default ok)
//   submit N              what RimageSubmitJob returns (default 0)
//   cancel N              what RimageCancelJob returns (default 0); a job
//                         is cancelled only by a call that returns 0
//   status V P [MESSAGE]  one poll's status, percent and message; polls take
//                         them in order, the last repeating (default: one
//                         "7004 100" without message). MESSAGE may hold \xNN
//                         and \\ escapes; "<fill>" fills all 501 bytes of the
//                         buffer with "0123456789..." and no zero byte.
// Directives before the first "job" line belong to a first, unnamed block.
// A job that has been cancelled reports 7005 from then on. A line the fake
// cannot read is journalled as "ScriptError".
//
// FAKE_RIMAGE_JOURNAL names a file that gets one line per call:
//   <export><TAB>name=value<TAB>...
// Buffers are given as their text before the first zero byte; bytes outside
// printable ASCII are written \xNN and a backslash \\. A buffer that holds
// no zero byte, or anything but zero bytes after its text, has "!" after
// its name ("iso!=..."). conn is "ok" for the connection RimageConnect gave,
// else "bad"; job is the job's number since the last connect, 0 for none,
// "bad" for a handle the fake did not make. RimageGetStatus records whether
// the message buffer was all zero bytes when it arrived ("zeroed=1").
// RimageProductionOnlyJob records which of its three files exist as regular
// files when it is called ("exists=iso label merge", any of the three).
//
// Calls from several threads at once are serialised by one lock.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "FakeRimageText.h"
#include "Rimage.h"

namespace {

using fake_rimage::Escaped;
using fake_rimage::Unescaped;
using halvora::RimageStringSize;

struct TPoll {
  int32_t Status = halvora::RimageJobCompleted;
  uint8_t Percent = 100;
  std::string Message;
  bool Fill = false;
};

struct TJobScript {
  std::string Match;
  bool Create = true;
  int32_t Submit = 0;
  int32_t Cancel = 0;
  std::vector<TPoll> Polls;
};

struct TScript {
  bool Connect = true;
  std::vector<TJobScript> Jobs;
  std::vector<std::string> Errors;
};

struct TJob {
  int Number = 0;
  TJobScript Script;
  size_t Polls = 0;
  bool Cancelled = false;
};

std::mutex GLock;
int GConnection;            // its address is the connection handle
std::deque<TJob> GJobs;     // never shrinks, so handles stay valid
int GJobCount = 0;          // since the last connect
size_t GTurn = 0;           // blocks without TEXT taken since the last connect

// "name=text" of a buffer, with "!" after the name when it is not one
// zero-terminated text followed by zero bytes only.
std::string Buffer(const char* AName, const char* ABuffer) {
  const char* end = static_cast<const char*>(std::memchr(ABuffer, 0, RimageStringSize));
  const size_t length = end ? static_cast<size_t>(end - ABuffer) : RimageStringSize;
  bool clean = end != nullptr;
  for (size_t i = length; clean && i < RimageStringSize; ++i) clean = ABuffer[i] == 0;
  return std::string(AName) + (clean ? "=" : "!=") + Escaped(std::string_view(ABuffer, length));
}

std::string Field(const char* AName, const std::string& AValue) { return std::string(AName) + "=" + AValue; }

void Journal(const std::string& AExport, const std::vector<std::string>& AFields) {
  const char* file = std::getenv("FAKE_RIMAGE_JOURNAL");
  if (!file || !*file) return;
  std::string line = AExport;
  for (const auto& field : AFields) line += "\t" + field;
  std::ofstream(file, std::ios::app | std::ios::binary) << line + "\n";
}

std::string Trimmed(const std::string& AText) {
  const size_t first = AText.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return AText.substr(first, AText.find_last_not_of(" \t\r") - first + 1);
}

bool ReadOutcome(std::istringstream& AWords, bool& AValue) {
  std::string word;
  AWords >> word;
  if (word != "ok" && word != "null") return false;
  AValue = word == "ok";
  return true;
}

bool ReadDirective(const std::string& ALine, TScript& AScript) {
  std::istringstream words(ALine);
  std::string directive;
  words >> directive;
  if (directive == "connect") return ReadOutcome(words, AScript.Connect);
  if (directive == "job") {
    AScript.Jobs.push_back({});
    std::getline(words, AScript.Jobs.back().Match);
    AScript.Jobs.back().Match = Trimmed(AScript.Jobs.back().Match);
    return true;
  }
  if (AScript.Jobs.empty()) AScript.Jobs.push_back({});
  TJobScript& job = AScript.Jobs.back();
  if (directive == "create") return ReadOutcome(words, job.Create);
  if (directive == "submit") return static_cast<bool>(words >> job.Submit);
  if (directive == "cancel") return static_cast<bool>(words >> job.Cancel);
  if (directive == "status") {
    TPoll poll;
    int percent = 0;
    if (!(words >> poll.Status >> percent) || percent < 0 || percent > 255) return false;
    poll.Percent = static_cast<uint8_t>(percent);
    std::string message;
    std::getline(words, message);
    message = Trimmed(message);
    poll.Fill = message == "<fill>";
    poll.Message = poll.Fill ? "" : Unescaped(message);
    job.Polls.push_back(poll);
    return true;
  }
  return false;
}

TScript ReadScript() {
  TScript script;
  const char* file = std::getenv("FAKE_RIMAGE_SCRIPT");
  if (!file || !*file) return script;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (!ReadDirective(line, script)) script.Errors.push_back(line);
  }
  for (const auto& error : script.Errors) Journal("ScriptError", {Field("line", error)});
  return script;
}

std::string Connection(void* AConnection) { return AConnection == &GConnection ? "ok" : "bad"; }

TJob* FindJob(void* AJob) {
  for (auto& job : GJobs)
    if (&job == AJob) return &job;
  return nullptr;
}

std::string JobField(void* AJob) {
  if (!AJob) return Field("job", "0");
  const TJob* job = FindJob(AJob);
  return Field("job", job ? std::to_string(job->Number) : "bad");
}

// A new job for a creator whose first name is AName, or nullptr when the
// script says so.
TJob* NewJob(const char* AName) {
  const std::string name(AName, strnlen(AName, RimageStringSize));
  const TScript script = ReadScript();
  const TJobScript* chosen = nullptr;
  for (const auto& block : script.Jobs)
    if (!block.Match.empty() && name.find(block.Match) != std::string::npos) {
      chosen = &block;
      break;
    }
  std::vector<const TJobScript*> inTurn;
  for (const auto& block : script.Jobs)
    if (block.Match.empty()) inTurn.push_back(&block);
  if (!chosen && !inTurn.empty()) chosen = inTurn[std::min(GTurn++, inTurn.size() - 1)];
  TJobScript jobScript = chosen ? *chosen : TJobScript{};
  if (!jobScript.Create) return nullptr;
  if (jobScript.Polls.empty()) jobScript.Polls.push_back({});
  GJobs.push_back({++GJobCount, jobScript, 0, false});
  return &GJobs.back();
}

std::string Number(int64_t AValue) { return std::to_string(AValue); }

// "exists=" and the names of those buffers that name a regular file.
std::string Existing(std::initializer_list<std::pair<const char*, const char*>> ABuffers) {
  std::string names;
  for (const auto& [name, buffer] : ABuffers) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::string(buffer, strnlen(buffer, RimageStringSize)), ec)) continue;
    names += (names.empty() ? "" : " ") + std::string(name);
  }
  return Field("exists", names);
}

}  // namespace

extern "C" {

void* RimageConnect(char* AAppName, char* AHost) {
  std::lock_guard lock(GLock);
  GJobCount = 0;
  GTurn = 0;
  const bool connect = ReadScript().Connect;
  Journal("RimageConnect", {Buffer("app", AAppName), Buffer("host", AHost), Field("result", connect ? "ok" : "null")});
  return connect ? &GConnection : nullptr;
}

int32_t RimageDisconnect(void* AConnection) {
  std::lock_guard lock(GLock);
  Journal("RimageDisconnect", {Field("conn", Connection(AConnection))});
  return 0;
}

void* RimageProductionOnlyJob(void* AConnection, char* AISOFileName, char* ALabelFile, char* AMergeFile,
                              char* ACopies, uint8_t AVerify, char* AMediaType, int32_t ABurnSpeed) {
  std::lock_guard lock(GLock);
  TJob* job = NewJob(AISOFileName);
  Journal("RimageProductionOnlyJob",
          {Field("conn", Connection(AConnection)), Buffer("iso", AISOFileName), Buffer("label", ALabelFile),
           Buffer("merge", AMergeFile), Buffer("copies", ACopies), Field("verify", Number(AVerify)),
           Buffer("media", AMediaType), Field("speed", Number(ABurnSpeed)), JobField(job),
           Existing({{"iso", AISOFileName}, {"label", ALabelFile}, {"merge", AMergeFile}})});
  return job;
}

void* RimageCopyJob(void* AConnSession, char* ALabelFile, char* AMergeFile, char* ACopies, uint8_t AVerify,
                    int32_t ABurnSpeed) {
  std::lock_guard lock(GLock);
  TJob* job = NewJob(ALabelFile);
  Journal("RimageCopyJob", {Field("conn", Connection(AConnSession)), Buffer("label", ALabelFile),
                            Buffer("merge", AMergeFile), Buffer("copies", ACopies), Field("verify", Number(AVerify)),
                            Field("speed", Number(ABurnSpeed)), JobField(job)});
  return job;
}

void* RimageImageAndRecordJob(void* AConnection, char* AParentFolderName, char* ALabelFile, char* AMergeFile,
                              char* ACopies, uint8_t AVerify, char* AMediaType, char* AISOLevel, int32_t ABurnSpeed) {
  std::lock_guard lock(GLock);
  TJob* job = NewJob(AParentFolderName);
  Journal("RimageImageAndRecordJob",
          {Field("conn", Connection(AConnection)), Buffer("parent", AParentFolderName), Buffer("label", ALabelFile),
           Buffer("merge", AMergeFile), Buffer("copies", ACopies), Field("verify", Number(AVerify)),
           Buffer("media", AMediaType), Buffer("isolevel", AISOLevel), Field("speed", Number(ABurnSpeed)),
           JobField(job)});
  return job;
}

void* RimageImageOnlyJob(void* AConnection, char* AParentFolderName, char* AImageName, char* AMediaType,
                         char* AISOLevel) {
  std::lock_guard lock(GLock);
  TJob* job = NewJob(AParentFolderName);
  Journal("RimageImageOnlyJob", {Field("conn", Connection(AConnection)), Buffer("parent", AParentFolderName),
                                 Buffer("image", AImageName), Buffer("media", AMediaType),
                                 Buffer("isolevel", AISOLevel), JobField(job)});
  return job;
}

int32_t RimageSubmitJob(void* AConnection, void* AJob) {
  std::lock_guard lock(GLock);
  const TJob* job = FindJob(AJob);
  const int32_t result = job ? job->Script.Submit : -1;
  Journal("RimageSubmitJob", {Field("conn", Connection(AConnection)), JobField(AJob), Field("result", Number(result))});
  return result;
}

int32_t RimageCancelJob(void* AConnection, void* AJob) {
  std::lock_guard lock(GLock);
  TJob* job = FindJob(AJob);
  const int32_t result = job ? job->Script.Cancel : -1;
  if (job && result == 0) job->Cancelled = true;
  Journal("RimageCancelJob", {Field("conn", Connection(AConnection)), JobField(AJob), Field("result", Number(result))});
  return result;
}

int32_t RimageGetStatus(void* AJob, uint8_t* APercent, char* AMessage) {
  std::lock_guard lock(GLock);
  const bool zeroed = std::all_of(AMessage, AMessage + RimageStringSize, [](char c) { return c == 0; });
  TJob* job = FindJob(AJob);
  TPoll poll;
  if (!job) {
    poll = {halvora::RimageJobFailed, 0, "", false};
  } else if (job->Cancelled) {
    poll = {halvora::RimageJobCancelled, 0, "", false};
  } else {
    poll = job->Script.Polls[std::min(job->Polls++, job->Script.Polls.size() - 1)];
  }
  *APercent = poll.Percent;
  if (poll.Fill) {
    for (size_t i = 0; i < RimageStringSize; ++i) AMessage[i] = static_cast<char>('0' + i % 10);
  } else {
    std::memcpy(AMessage, poll.Message.data(), std::min(poll.Message.size(), RimageStringSize));
  }
  Journal("RimageGetStatus", {JobField(AJob), Field("zeroed", zeroed ? "1" : "0"), Field("status", Number(poll.Status))});
  return poll.Status;
}

void RimageRemoveJobListener(void* AJob) {
  std::lock_guard lock(GLock);
  Journal("RimageRemoveJobListener", {JobField(AJob)});
}

}  // extern "C"

// The exports have exactly the types that the service binds them to.
static_assert(std::is_same_v<decltype(&RimageConnect), TRimageConnect>);
static_assert(std::is_same_v<decltype(&RimageDisconnect), TRimageDisconnect>);
static_assert(std::is_same_v<decltype(&RimageProductionOnlyJob), TRimageProductionJob>);
static_assert(std::is_same_v<decltype(&RimageCopyJob), TRimageCopyJob>);
static_assert(std::is_same_v<decltype(&RimageImageAndRecordJob), TRimageImageAndRecordJob>);
static_assert(std::is_same_v<decltype(&RimageImageOnlyJob), TRimageImageJob>);
static_assert(std::is_same_v<decltype(&RimageSubmitJob), TRimageSubmitJob>);
static_assert(std::is_same_v<decltype(&RimageCancelJob), TRimageCancelJob>);
static_assert(std::is_same_v<decltype(&RimageGetStatus), TRimageGetStatus>);
static_assert(std::is_same_v<decltype(&RimageRemoveJobListener), TRimageRemoveJobListener>);
