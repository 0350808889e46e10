// The syslog tag of an event source: one word that the journal and syslog
// daemons take as the tag.
#include <gtest/gtest.h>

#include "eventlog/EventLog.h"

TEST(EventLog, TheSyslogTagIsTheSourceAsOneWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"Halvora Event Viewer", "Halvora-Event-Viewer"},
      {"QTK.Logger", "QTK.Logger"},
      {"QTK.Logger (EVENT)", "QTK.Logger--EVENT-"},
      {"Bok:[1]\t", "Bok--1--"},
      {"Händelser", "Händelser"},
  };
  for (const auto& [source, tag] : cases) EXPECT_EQ(platform::SyslogTag(source), tag) << source;
}
