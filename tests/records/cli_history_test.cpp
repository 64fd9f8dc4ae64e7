// velmora-cli's history on simulated handsets: each handset recorded as its
// entry ends (completed, failed, interrupted), the records held against what
// the handsets saw, a killed program's file, and a history or a central
// database that cannot be reached costing the run nothing.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "ChildProcess.h"
#include "HistoryRecords.h"
#include "PhoneImage.h"
#include "platform/Registry.h"
#include "RunProgram.h"
#include "sim/SimBench.h"

namespace {

constexpr int kRunMs = 90000;

/// Requests the handset got twice in a row: the tool's repeated requests.
int RepeatedRequests(const SimRecord& r) {
  int repeats = 0;
  for (size_t k = 1; k < r.requests.size(); ++k) repeats += r.requests[k] == r.requests[k - 1] ? 1 : 0;
  return repeats;
}

class CliHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_image = MakePhoneImage(m_scratch.path(), 0x10000 + 8 * 1024 + 100, 0x10000);
    m_history = m_scratch / "history.sqlite3";
  }
  ProgramResult Cli(const std::string& args) { return RunProgram(VELMORA_CLI, args, m_scratch); }
  std::string Ports(CSimBench& sims, int count) {
    std::string ports;
    for (int k = 0; k < count; ++k)
      ports += " --port COM" + std::to_string(k + 1) + "=" + sims.Handset(k).SlavePath();
    return ports;
  }
  std::string Sha256(const std::string& path) {
    return RunProgram("sha256sum", path, m_scratch).out.substr(0, 64);
  }
  /// Waits for the history to hold `count` records (the file may not be
  /// there yet: reading must not make it).
  bool WaitForRecords(size_t count) {
    for (int k = 0; k < kRunMs / 50; ++k) {
      if (std::filesystem::exists(m_history) && ReadHistory(m_history).size() >= count) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  CTempDir m_scratch;
  std::string m_image, m_history;
};

TEST_F(CliHistoryTest, EachHandsetIsRecordedAsItsEntryEndsCompletedFailedOrInterrupted) {
  CSimBench sims;
  ASSERT_TRUE(sims.Start(3, {}));
  sims.Handset(1).AddFault(SimFault{SimFaultKind::NakFailed, 2, 1});
  sims.Handset(2).AddFault(SimFault{SimFaultKind::Silence, 1, 1});  // one retry marker
  ProgramResult r = Cli("--phone " + m_image + Ports(sims, 3) + " --history " + m_history + " --timeout 120");
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  std::vector<HandsetRecord> got = ReadHistory(m_history);
  ASSERT_EQ(got.size(), 3u);
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.com < b.com; });
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  std::set<std::string> ids;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const HandsetRecord& h = got[static_cast<size_t>(k)];
    const SimRecord sim = sims.Handset(k).Record();
    EXPECT_TRUE(std::regex_match(h.id, std::regex("[0-9a-f]{32}"))) << h.id;
    ids.insert(h.id);
    EXPECT_EQ(h.run, got[0].run);
    EXPECT_EQ(h.entry, k + 1);
    EXPECT_EQ(h.device, sims.Handset(k).SlavePath());
    EXPECT_EQ(h.mode, "batch");
    EXPECT_EQ(h.version, VELMORA_VERSION);
    EXPECT_EQ(h.result, k == 1 ? "failed" : "completed");
    EXPECT_EQ(h.reason, k == 1 ? "Flash error!!" : "");
    EXPECT_EQ(h.blocks, sim.blocksReceived - sim.markers);
    EXPECT_EQ(h.retries, sim.markers + RepeatedRequests(sim));
    EXPECT_TRUE(std::regex_match(h.started, iso) && std::regex_match(h.ended, iso)) << h.started << " " << h.ended;
    EXPECT_LE(IsoToEpochMs(h.started), IsoToEpochMs(h.ended));
    ASSERT_EQ(h.images.size(), 1u);
    EXPECT_EQ(h.images[0], (ImageRecord{"phone", m_image, 0x10000 + 8 * 1024 + 100, Sha256(m_image)}));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_GE(got[2].retries, 1);

  // Stopped: the handset still running is recorded failed, with the reason.
  CSimBench slow;
  ASSERT_TRUE(slow.Start(1, {}));
  slow.Handset(0).SetPace(2000);
  CChildProcess cli;
  ASSERT_TRUE(cli.Start({VELMORA_CLI, "--port", "1=" + slow.Handset(0).SlavePath(), "--phone", m_image, "--history",
                         m_history, "--timeout", "120"}));
  ASSERT_TRUE(slow.Handset(0).WaitFor([](const SimRecord& s) { return s.blocksWritten >= 2; }, kRunMs));
  ASSERT_TRUE(cli.Signal(SIGINT));
  EXPECT_EQ(cli.Wait(kRunMs), 130) << cli.Output();
  got = ReadHistory(m_history);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].result, "failed");
  EXPECT_EQ(got[3].reason, "Download interrupted.");
  EXPECT_NE(got[3].run, got[0].run);

  // What a supervisor reads of it.
  r = Cli("history --history " + m_history + " --since today");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nCompleted 2, failed 2, yield 50.0%\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nTop failure reasons:\n     1  Download interrupted.\n     1  Flash error!!\n"),
            std::string::npos)
      << r.out;
  r = Cli("history --history " + m_history + " --csv --until 2000-01-01");
  EXPECT_EQ(r.out, "id,station,started,ended,mode,run,entry,com,socket,usb_serial,result,reason,blocks,retries,images\r\n");
  EXPECT_EQ(Cli("history --history " + m_history + " --csv --json").status, 2);
  EXPECT_EQ(Cli("history --history " + m_history + " --since yesterday").status, 2);
}

TEST_F(CliHistoryTest, AKilledProgramLeavesEveryEndedHandsetInAFileThatOpens) {
  CSimBench sims;
  ASSERT_TRUE(sims.Start(2, {}));
  sims.Handset(0).AddFault(SimFault{SimFaultKind::NakFailed, 1, 1});
  sims.Handset(1).SetPace(1000);  // still at its blocks when the program dies
  CChildProcess cli;
  ASSERT_TRUE(cli.Start({VELMORA_CLI, "--port", "1=" + sims.Handset(0).SlavePath(), "--port",
                         "2=" + sims.Handset(1).SlavePath(), "--phone", m_image, "--history", m_history}));
  ASSERT_TRUE(WaitForRecords(1)) << cli.Output();
  ASSERT_TRUE(cli.Signal(SIGKILL));
  EXPECT_EQ(cli.Wait(kRunMs), 128 + SIGKILL);
  EXPECT_EQ(sims.Handset(1).Record().transfersDone, 0);

  std::string error;
  const std::vector<HandsetRecord> got = ReadHistory(m_history, &error);
  ASSERT_EQ(got.size(), 1u) << error;
  EXPECT_EQ(got[0].com, 1);
  EXPECT_EQ(got[0].reason, "Flash error!!");
  const ProgramResult r = Cli("history --history " + m_history + " --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"reason\":\"Flash error!!\""), std::string::npos) << r.out;
}

TEST_F(CliHistoryTest, AHistoryOrServerOutOfReachNeverFailsARun) {
  CSimBench sims;
  ASSERT_TRUE(sims.Start(1, {}));
  const std::string run = "--phone " + m_image + Ports(sims, 1);
  std::ofstream(m_scratch / "plain") << "x";
  ProgramResult r = Cli(run + " --history " + (m_scratch / "plain/history.sqlite3"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Completed 1, failed 0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "velmora-cli: History not written: " + (m_scratch / "plain") + ": Not a directory\n");

  // A central database nobody answers for: the run goes on, the record
  // waits in the outbox, and the password (long: the URI is longer than
  // the program's own settings) shows nowhere.
  const std::string settings = m_scratch / "settings.ini";
  const std::string password = "Sup3r%2Fsecret" + std::string(120, 'x');
  std::ofstream(settings) << "[VELMORA]\nHISTORY_URL=postgresql://station:" << password << "@127.0.0.1:9/line\n";
  ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
  r = RunProgram("env VELMORA_SETTINGS=" + settings + " " + VELMORA_CLI,
                 "--trace " + run + " --history " + m_history, m_scratch);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("history: postgresql://station:***@127.0.0.1:9/line: "), std::string::npos) << r.err;
  for (const char* secret : {"Sup3r", "secret"}) EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
  // The file that holds it is its owner's alone, and stays so when the
  // program rewrites it.
  CRegistry::SetStorePath(settings);
  ASSERT_TRUE(CRegistry::WriteString("PHONE_DIR", "/img"));
  CRegistry::SetStorePath("");
  struct stat st {};
  ASSERT_EQ(stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string error;
  const auto store = OpenLocalHistory(m_history, error);
  ASSERT_TRUE(store) << error;
  std::vector<HandsetRecord> pending;
  ASSERT_TRUE(store->Undelivered(10, pending, error));
  EXPECT_EQ(pending.size(), 1u);
}

}  // namespace
