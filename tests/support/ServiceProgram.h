// The service programs of the build as an installation has them, for the
// end-to-end tests: a copy in a folder of the test's own (the programs find
// halvora.conf beside /proc/self/exe, which names the file behind a link,
// so a link would not do), runs that end by themselves, and systemd's own
// check of a unit file.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace halvora::test {

// The program AName of the build copied into AFolder, which is made.
std::filesystem::path InstallProgram(const std::filesystem::path& AFolder, const std::string& AName);

// Runs AProgram with AArguments, waiting at most 10 s; its exit status, or
// -1 when it did not exit normally in time. AOutput gets what it wrote.
int RunToEnd(const std::filesystem::path& AProgram, const std::vector<std::string>& AArguments,
             std::string& AOutput);

// Whether AText holds the texts in this order, none overlapping the one
// before.
bool InOrder(const std::string& AText, std::initializer_list<std::string> ATexts);

// The full path of systemd-analyze on $PATH; "" when it is missing.
std::string SystemdAnalyze();

// "systemd-analyze verify AUnit": its exit status (-1 when it did not end
// normally), its output in AOutput.
int VerifyUnit(const std::string& AAnalyze, const std::filesystem::path& AUnit, std::string& AOutput);

// "systemd-analyze security --offline=yes AUnit": the overall exposure level
// it gives the unit (0.0 to 10.0), or -1 when its output holds none; its
// output in AOutput.
double UnitExposure(const std::string& AAnalyze, const std::filesystem::path& AUnit, std::string& AOutput);

}  // namespace halvora::test
