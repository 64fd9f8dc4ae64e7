// A line of stations against a real PostgreSQL server started for these
// tests: delivery from the outbox, a server stopped in the middle of a shift,
// two stations (one with a role that may only insert and read) into one
// database, and the URI taken as written without its password ever showing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "HistoryRecords.h"
#include "PgServer.h"
#include "RunProgram.h"
#include "TraceCapture.h"
#include "records/CentralHistory.h"
#include "records/HistoryDelivery.h"
#include "records/HistoryExport.h"

namespace {

constexpr auto kBound = std::chrono::seconds(120);
const DeliveryOptions kQuick{.firstPause = std::chrono::milliseconds(100),
                             .longestPause = std::chrono::milliseconds(800),
                             .idleLook = std::chrono::milliseconds(500)};

int64_t Ms(const std::string& iso) { return IsoToEpochMs(iso).value_or(-1); }

bool WaitUntil(const std::function<bool()>& done) {
  for (const auto until = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class CentralTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server = new CPgServer;
    if (!s_server->Start(s_error)) s_error = "the test's PostgreSQL server did not start: " + s_error;
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override { ASSERT_EQ(s_error, ""); }

  /// A station's local history holding `records`.
  std::string Station(const std::string& name, const std::vector<HandsetRecord>& records) {
    const std::string path = m_dir / (name + ".sqlite3");
    std::string error;
    auto store = OpenLocalHistory(path, error);
    for (const auto& r : records) EXPECT_TRUE(store && store->Add(r, error)) << error;
    return path;
  }
  /// "count/distinct ids" of the station's records in the central database.
  std::string Central(const std::string& station) {
    std::string out;
    EXPECT_TRUE(s_server->Sql("SELECT count(*) || '/' || count(DISTINCT id) FROM velmora_handsets WHERE station = '" +
                                  station + "'",
                              out, "line"))
        << out;
    return out.substr(0, out.find('\n'));
  }
  /// `count` handsets at noon of `day` (the same day in every zone a test
  /// machine may be in), every other one failed.
  static std::vector<HandsetRecord> Shift(const std::string& station, int count, const std::string& day) {
    std::vector<HandsetRecord> records;
    for (int k = 0; k < count; ++k)
      records.push_back(MadeUpRecord(station, k % 3 + 1, day + "T12:0" + std::to_string(k) + ":00.000Z",
                                     k % 2 ? "Flash error!!" : ""));
    return records;
  }
  static std::vector<std::string> Ids(std::vector<HandsetRecord> records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  static CPgServer* s_server;
  static std::string s_error;
  CTempDir m_dir;
};
CPgServer* CentralTest::s_server = nullptr;
std::string CentralTest::s_error;

TEST_F(CentralTest, TwoStationsOneWithARoleThatMayOnlyInsertAndReadDeliverOnceIntoOneDatabase) {
  const auto a = Shift("bench-a", 6, "2025-03-01"), b = Shift("bench-b", 4, "2025-03-01");
  const std::string localA = Station("bench-a", a);
  CHistoryDelivery first(localA, s_server->SuperUri(), kQuick);
  first.Start();
  ASSERT_TRUE(WaitUntil([&] { return first.Delivered() == 6; }));
  std::string out, error;
  EXPECT_TRUE(s_server->Sql("SELECT version FROM velmora_schema", out, "line")) << out;
  EXPECT_EQ(out, "1\n");  // made on first use, by the owner
  // The second station's role as the README gives it.
  ASSERT_TRUE(s_server->Sql("CREATE ROLE station_b LOGIN PASSWORD 'b-pass';"
                            "GRANT CONNECT ON DATABASE line TO station_b;"
                            "GRANT USAGE ON SCHEMA public TO station_b;"
                            "GRANT SELECT, INSERT ON velmora_handsets, velmora_schema TO station_b;",
                            "line"));
  CHistoryDelivery second(Station("bench-b", b), s_server->Uri("station_b", "b-pass"), kQuick);
  second.Start();
  ASSERT_TRUE(WaitUntil([&] { return second.Delivered() == 4; }));
  std::vector<HandsetRecord> pending;
  ASSERT_TRUE(OpenLocalHistory(localA, error)->Undelivered(10, pending, error)) << error;
  EXPECT_TRUE(pending.empty());
  // Delivered again (a station that died before marking them): stored once.
  CCentralHistory server(s_server->Uri("station_b", "b-pass"));
  ASSERT_TRUE(server.Deliver(a, error)) << error;
  EXPECT_EQ(Central("bench-a"), "6/6");
  EXPECT_EQ(Central("bench-b"), "4/4");

  std::vector<HandsetRecord> line, fromA;
  ASSERT_TRUE(server.Query({Ms("2025-03-01T00:00:00Z"), Ms("2025-03-02T00:00:00Z")}, line, error)) << error;
  std::copy_if(line.begin(), line.end(), std::back_inserter(fromA), [](const auto& r) { return r.station == "bench-a"; });
  EXPECT_EQ(fromA, a);  // every field as the station wrote it
  const HistorySummary s = Summarize(line);
  EXPECT_TRUE(s.severalStations);
  EXPECT_EQ(s.completed + s.failed, 10);
  ASSERT_EQ(s.coms.size(), 6u);  // three COM numbers on each station
  EXPECT_EQ(s.coms[5].station, "bench-b");

  const ProgramResult r = RunProgram(
      VELMORA_CLI, "history --csv --since 2025-03-01 --until 2025-03-01 --url '" + s_server->SuperUri() + "'", m_dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 10) << r.out;
  for (const HandsetRecord& h : b) EXPECT_NE(r.out.find(h.id + ",bench-b,"), std::string::npos) << r.out;
}

TEST_F(CentralTest, AServerStoppedMidShiftGetsEveryRecordExactlyOnce) {
  TraceCapture traces;
  std::vector<HandsetRecord> shift = Shift("bench-2", 3, "2025-03-02");
  const std::string local = Station("bench-2", shift);
  CHistoryDelivery delivery(local, s_server->SuperUri(), kQuick);
  delivery.Start();
  ASSERT_TRUE(WaitUntil([&] { return delivery.Delivered() == 3; }));

  ASSERT_TRUE(s_server->Stop());
  std::string error;
  auto store = OpenLocalHistory(local, error);
  ASSERT_TRUE(store) << error;
  for (const HandsetRecord& r : Shift("bench-2", 4, "2025-03-02")) {
    ASSERT_TRUE(store->Add(r, error)) << error;  // the station goes on recording
    shift.push_back(r);
    delivery.Nudge();
  }
  ASSERT_TRUE(WaitUntil([&] { return traces.Text().find("next delivery in") != std::string::npos; }));
  EXPECT_EQ(delivery.Delivered(), 3u);

  ASSERT_TRUE(s_server->Resume(error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return delivery.Delivered() == 7; })) << traces.Text();
  EXPECT_EQ(Central("bench-2"), "7/7");
  std::string out;
  ASSERT_TRUE(s_server->Sql("SELECT id FROM velmora_handsets WHERE station = 'bench-2' ORDER BY id", out, "line"));
  std::string want;
  for (const auto& id : Ids(shift)) want += id + "\n";
  EXPECT_EQ(out, want);
  for (const char* secret : {"pw;with@odd/chars", "pw%3Bwith%40odd%2Fchars", "odd"})
    EXPECT_EQ(traces.Text().find(secret), std::string::npos) << traces.Text();
}

TEST_F(CentralTest, TheUriIsTakenAsWrittenAndItsPasswordNeverShows) {
  std::string error;
  EXPECT_FALSE(CCentralHistory(s_server->Uri(CPgServer::kSuperuser, "wrong%2Fsecret")).Connect(error));
  EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
  EXPECT_NE(error.find("postgresql://velmora:***@127.0.0.1:"), std::string::npos) << error;
  EXPECT_EQ(error.find("secret"), std::string::npos) << error;

  // This server has no TLS: a URI that requires it is refused, not quietly
  // served in the clear.
  EXPECT_FALSE(CCentralHistory(s_server->SuperUri() + "?sslmode=require").Connect(error));
  EXPECT_NE(error.find("SSL"), std::string::npos) << error;
  EXPECT_EQ(error.find("odd"), std::string::npos) << error;
  EXPECT_TRUE(CCentralHistory(s_server->SuperUri() + "?sslmode=prefer").Connect(error)) << error;
}

}  // namespace
