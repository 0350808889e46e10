// The producers of one book. Every way a producer comes to a book goes
// through Offer: the hand-over, the start's take-up and the cycle's retry
// differ only in the jobs they ask for. A producer that cannot be made is
// written into the lock file before Offer returns, while the caller's own
// entry still keeps the book from looking finished.
#include "BookProducersUnit.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <exception>
#include <memory>

#include "Enums.h"
#include "ManagerThreadUnit.h"
#include "ProducerThreadUnit.h"
#include "QTK.Exception.h"
#include "QTK.Format.h"
#include "QTK.Misc.h"
#include "QTK.Log.h"
#include "QTK.SysUtils.h"
#include "QTK.Types.Helpers.h"
#include "RMF.h"
#include "SourceThreadUnit.h"
#include "files/Files.h"
#include "inifile/IniFile.h"
#include "system/FaultSeam.h"

namespace halvora {

using qtk::Log;
using qtk::TLogLevel;
using qtk::TQTKStringHelper;
using qtk::Variant;

namespace {

// "copies" as a whole decimal number; 1 when missing or not a number. A
// number beyond 32 bits is the nearest one that is not, so that it stays
// out of every producer's range instead of passing for a single copy.
int32_t ReadCopies(const platform::TIniDocument& ARMF) {
  const std::string text = ARMF.ReadString(rmf::SectionDDP, rmf::KeyCopies, "");
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int64_t copies = 0;
  const auto [end, error] = std::from_chars(first, last, copies);
  if (first != last && end == last && error == std::errc::result_out_of_range)
    return *first == '-' ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  if (first == last || error != std::errc() || end != last) return rmf::DefaultCopies;
  return static_cast<int32_t>(std::clamp<int64_t>(copies, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// "mediaType" when present, also when empty; else CD for an identifier that
// begins with a capital C or is missing, DVD otherwise.
std::string ReadMediaType(const platform::TIniDocument& ARMF) {
  if (ARMF.KeyExists(rmf::SectionDDP, rmf::KeyMediaType)) return ARMF.ReadString(rmf::SectionDDP, rmf::KeyMediaType, "");
  if (!ARMF.KeyExists(rmf::SectionMergeMetaData, rmf::KeyIdentifier)) return MediaTypes[0].Code;
  const std::string id = ARMF.ReadString(rmf::SectionMergeMetaData, rmf::KeyIdentifier, "");
  return id.starts_with('C') ? MediaTypes[0].Code : MediaTypes[1].Code;
}

}  // namespace

bool TPassReports::IsNew(const std::string& AKey, const std::string& ALine) {
  std::pair<std::string, std::string> report(AKey, ALine);
  const bool last = FLast.contains(report);
  return FNow.insert(std::move(report)).second && !last;
}

void TPassReports::EndPass() {
  FLast.swap(FNow);
  FNow.clear();
}

std::vector<qtk::TP1ValuePair> JobParameters(const TBook& ABook) {
  // A missing RMF file reads as an empty one.
  const platform::TIniDocument rmfFile = ABook.ReadRMF().value_or(platform::TIniDocument());
  const int32_t copies = ReadCopies(rmfFile);
  const std::string mediaType = ReadMediaType(rmfFile);
  return {
      qtk::TP1ValuePair("RMFFileName", Variant(ABook.Path(RMFExtension))),
      qtk::TP1ValuePair("ISOFileName", Variant(ABook.Path(ImageExtension))),
      qtk::TP1ValuePair("LockFileName", Variant(ABook.Path(LockFileExtension))),
      qtk::TP1ValuePair("Copies", Variant(copies)),
      qtk::TP1ValuePair("MediaType", Variant(mediaType)),
  };
}

TBookProducers::TBookProducers(TSourceThread& ASource, TPassReports& AReports)
    : FSource(ASource), FReports(AReports) {}

TBookOffer TBookProducers::Offer(const qtk::TValueListClass& AParams, const TBookPtr& ABook,
                                 const std::vector<TBookJob>& AJobs, bool ANoneMadeLeavesNothing) {
  FBook = ABook;
  FRMFFileName = ABook->Path(RMFExtension);
  FBookKey = FRMFFileName;
  if (const TLockFileRecord record = ReadLockFile(*ABook); !record.From.empty())
    FBookKey = ABook->Folder().Path() + record.From;

  TBookOffer offer;
  std::vector<TUnmade> unmade;
  for (const TBookJob& job : AJobs) {
    const std::string& id = job.ProducerId;
    std::shared_ptr<TProducerThread> producer;
    try {
      // Its lines come with what it says at the end, when they are news.
      std::optional<qtk::TQuietLogScope> quiet;
      if (FAgain) quiet.emplace();
      if (job.Job) {
        std::vector<qtk::TP1ValuePair> pairs = JobParameters(*ABook);
        pairs.emplace_back(JobNoParam, Variant(job.Job->JobNo));
        pairs.emplace_back(JobStepParam, Variant(JobStepName(job.Job->Step)));
        pairs.emplace_back(JobWorkFolderParam, Variant(job.Job->WorkFolder));
        producer = FSource.NewProducer(id, qtk::TValueListClass(pairs), ABook);
      } else {
        producer = FSource.NewProducer(id, AParams, ABook);
      }
    } catch (const std::exception& e) {
      const bool reported = FReports.IsNew(FBookKey, id + ": " + e.what());
      if (reported) Log()->Send("ProducerFactory", e, false);
      unmade.push_back({id, job.Job, e.what(), reported});
      continue;
    }
    if (!producer) {
      if (!job.Job) continue;  // not active when the book came: not its book
      if (job.Job->Step == TJobStep::Waiting) {
        // Switched off, or gone from "Producers", since the book waits for
        // it: nobody else will ever take its entry away.
        JobGivenUp(FSource, *FBook, id);
        Log()->Send("%s is no longer an active producer, so the book %s is given up by it and goes once the "
                    "other producers are done",
                    {id, FRMFFileName});
        offer.Done.push_back(id + " is no longer active and gave the book up");
      } else {
        offer.Kept = true;
        offer.Done.push_back(id + ": job " + job.Job->JobNo +
                             " cannot be taken up (the producer is not active), and its entry stays");
      }
      continue;
    }
    if (job.Job && !TakeUp(*producer, *job.Job, offer)) continue;
    if (!job.Job) offer.Done.push_back(id + " was made");
    // Made, in the lock file, and not yet started.
    platform::FaultPoint("handover-producer-made");
    FSource.Manager()->Add(producer);
    ++offer.Made;
  }
  if (ANoneMadeLeavesNothing && offer.Made == 0) return offer;
  for (const TUnmade& u : unmade) {
    RecordWaiting(u);
    const bool waits = !u.Job || u.Job->Step < TJobStep::Submitted;
    if (!waits) offer.Kept = true;
    offer.Done.push_back(u.ProducerId + " cannot be made (" + u.Reason + ")" +
                         (waits ? ", the book waits for it" : ", and its entry stays"));
  }
  return offer;
}

TBookOffer TBookProducers::OfferAgain(const qtk::TValueListClass& AParams, const TBookPtr& ABook,
                                      const std::vector<TBookJob>& AJobs) {
  FAgain = true;
  TBookOffer offer = Offer(AParams, ABook, AJobs, false);
  FAgain = false;
  return offer;
}

bool TBookProducers::TakeUp(TProducerThread& AProducer, const TJobRecord& AJob, TBookOffer& AOffer) {
  const std::string job = AProducer.ProducerId() + ": job " + AJob.JobNo;
  std::string done;
  switch (AProducer.JobState()) {
    case TJobState::NotHandedOver: done = job + " runs again from the start, no device had it yet"; break;
    case TJobState::Pending: done = job + " is with its device and is followed again to its end"; break;
    case TJobState::Done: done = job + " ended while the service was down and counts as done, without a second burn"; break;
    case TJobState::Failed: done = job + " failed while the service was down"; break;
    case TJobState::Unknown:
      // Run again, it could burn the book twice; taken for done, it could
      // lose a book whose job failed. An operator can tell.
      AOffer.Kept = true;
      AOffer.Done.push_back(job + " may be in its device, which cannot be asked about it after a restart: it is not "
                                  "run again, and the book stays locked until the entry " +
                            AProducer.ProducerId() + " is removed from its lock file");
      return false;
  }
  if (AJob.Step == TJobStep::Waiting) {
    // In work from now on: a later cycle must not make it a second time.
    JobTakenUp(*FBook, AProducer.ProducerId(), AProducer.Job(TJobStep::Made));
    Log()->Send("%s, which the book %s waited for, is made now and produces it as the job %s",
                {AProducer.ProducerId(), FRMFFileName, AJob.JobNo});
    done = AProducer.ProducerId() + " could be made now and produces it as the job " + AJob.JobNo;
  }
  AOffer.Done.push_back(done);
  return true;
}

void TBookProducers::RecordWaiting(const TUnmade& AUnmade) {
  const std::string& id = AUnmade.ProducerId;
  // A job that its device may have had is never made again from the start:
  // its entry stays as it is, for the next start to ask the device.
  if (AUnmade.Job && AUnmade.Job->Step >= TJobStep::Submitted) return;
  if (!AUnmade.Job) {
    EnterJob(FSource, *FBook, id, {qtk::NewGuid().ToJobNumber(), TJobStep::Waiting, ""});
  } else if (AUnmade.Job->Step != TJobStep::Waiting) {
    JobWaiting(*FBook, id, *AUnmade.Job);
  }
  if (AUnmade.Reported)
    Log()->Send(TLogLevel::Error,
                "The producer %s cannot be made for the book %s (%s): the book stays in the books folder for it, and "
                "it is tried again at every cycle of the source and at each start",
                {id, FRMFFileName, AUnmade.Reason});
}

}  // namespace halvora
