#include "station/record_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSysInfo>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/station/store_fixture.h"
#include "tests/station/store_version1.h"

namespace orvane::station {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class RecordStoreTest : public StoreOnEachBackend {
 protected:
  std::int64_t Start(const std::string& port = "COM5") {
    RunStart start;
    start.port = port;
    start.version = "1.0";
    const auto run = store_->StartRun(start);
    EXPECT_TRUE(run) << run.error;
    return run.value.value_or(-1);
  }

  // The number a new run gets, the run finished as `end`.
  SerialGrant Take(SerialRange range, std::optional<std::int64_t> modem, RunResult end) {
    const std::int64_t run = Start();
    const auto grant = store_->TakeSerial(run, range, modem);
    EXPECT_TRUE(grant) << grant.error;
    if (end != RunResult::kRunning) {
      EXPECT_EQ(store_->FinishRun(run, end, ""), std::nullopt);
    }
    return grant.value.value_or(SerialGrant{-1, false});
  }

};

TEST_P(RecordStoreTest, RecordsARunFromStartToEnd) {
  RunStart start{"/dev/ttyUSB0",
                 "A10K3Z9",
                 std::string(64, 'a'),
                 {{"plan 12.yp1", std::string(64, 'b')}, {"ring.R0", std::string(64, 'c')}},
                 Constants{"Пульт-7", 180, 1, 12, 3456},
                 "1.0",
                 "bench-2",
                 "Место 1",
                 "pci-0000:00:14.0-usb-0:3.1:1.0-port0",
                 "/var/log/orvane/run.trace"};
  const auto run = store_->StartRun(start);
  ASSERT_TRUE(run) << run.error;
  const auto grant = store_->TakeSerial(*run.value, {100000, 199999}, 12);
  ASSERT_TRUE(grant) << grant.error;
  EXPECT_EQ(grant.value->serial, 100000);
  EXPECT_FALSE(grant.value->again);
  EXPECT_EQ(grant.value->kind, SerialKind::kFresh);
  // Asked again, the run keeps its number.
  EXPECT_EQ(store_->TakeSerial(*run.value, {100000, 199999}, std::nullopt).value->serial, 100000);
  const RunEnd end{RunResult::kFailed, "plan, \"ring.R0\": no answer", StepKind::kPlan, 2, ImageAction::kAlreadyHeld,
                   "{\"plans\":[\"plan 12.yp1\"]}", "2026-12-09T20:00:00.000Z"};
  EXPECT_EQ(store_->FinishRun(*run.value, end), std::nullopt);

  const auto history = store_->History({});
  ASSERT_TRUE(history) << history.error;
  ASSERT_EQ(history.value->size(), 1u);
  const RunRecord& r = history.value->front();
  EXPECT_EQ(r.id, *run.value);
  EXPECT_EQ(r.port, start.port);
  EXPECT_EQ(r.usb_serial, start.usb_serial);
  EXPECT_EQ(r.image_sha256, start.image_sha256);
  EXPECT_EQ(r.plans, start.plans);
  EXPECT_EQ(r.constants, start.constants);
  EXPECT_EQ(r.version, "1.0");
  EXPECT_EQ(r.serial, 100000);
  EXPECT_EQ(r.result, RunResult::kFailed);
  EXPECT_EQ(r.reason, end.reason);
  EXPECT_EQ(r.station, start.station);
  EXPECT_EQ(r.position, start.position);
  EXPECT_EQ(r.socket, start.socket);
  EXPECT_EQ(r.trace, start.trace);
  EXPECT_EQ(r.failed_step, StepKind::kPlan);
  EXPECT_EQ(r.failed_plan, 2);
  EXPECT_EQ(r.image_action, ImageAction::kAlreadyHeld);
  EXPECT_EQ(r.holds_json, end.holds_json);
  EXPECT_EQ(r.lease_until, end.lease_until);
  EXPECT_EQ(r.serial_kind, SerialKind::kFresh);
  EXPECT_EQ(r.started.size(), 24u) << r.started;  // 2024-05-01T12:34:56.789Z
  EXPECT_EQ(r.started.back(), 'Z');
  EXPECT_LE(r.started, r.finished);

  // An ended run cannot end again nor take a number; unknown runs are named.
  EXPECT_THAT(store_->FinishRun(*run.value, RunResult::kDone, "").value_or(""),
              HasSubstr("has already ended (failed)"));
  EXPECT_THAT(store_->FinishRun(999, RunResult::kDone, "").value_or(""), HasSubstr("there is no run 999"));
  EXPECT_THAT(store_->FinishRun(Start(), RunResult::kRunning, "").value_or(""),
              HasSubstr("cannot be finished as running"));
  EXPECT_THAT(store_->TakeSerial(999, {1, 2}, std::nullopt).error, HasSubstr("there is no run 999"));
  const std::int64_t ended = Start();
  ASSERT_EQ(store_->FinishRun(ended, RunResult::kInterrupted, "stopped"), std::nullopt);
  EXPECT_THAT(store_->TakeSerial(ended, {1, 2}, std::nullopt).error, HasSubstr("has already ended (interrupted)"));
}

TEST_P(RecordStoreTest, HandsOutEachNumberOnceAndNamesAUsedUpRange) {
  for (int expected : {7, 8, 9}) EXPECT_EQ(Take({7, 9}, std::nullopt, RunResult::kDone).serial, expected);
  const std::int64_t run = Start();
  const auto exhausted = store_->TakeSerial(run, {7, 9}, std::nullopt);
  EXPECT_THAT(exhausted.error, HasSubstr("every serial number from 7 to 9 has been given"));
  // A range that overlaps goes on above the numbers already taken in it.
  EXPECT_EQ(Take({5, 20}, std::nullopt, RunResult::kDone).serial, 10);
  EXPECT_EQ(Take({-3, 2}, std::nullopt, RunResult::kDone).serial, -3);
  // The top of the 32-bit range does not overflow.
  EXPECT_EQ(Take({2147483646, 2147483647}, std::nullopt, RunResult::kDone).serial, 2147483646);
  EXPECT_EQ(Take({2147483646, 2147483647}, std::nullopt, RunResult::kDone).serial, 2147483647);
  EXPECT_FALSE(store_->TakeSerial(run, {2147483646, 2147483647}, std::nullopt));
  // A store opened again, as after a restart, goes on where the counter was.
  store_.reset();
  store_ = std::move(*RecordStore::Open(database_->location(), StoreMode::kExisting).value);
  EXPECT_EQ(Take({5, 20}, std::nullopt, RunResult::kDone).serial, 11);
}

TEST_P(RecordStoreTest, GivesANumberAgainOnlyToTheModemThatAlreadyHoldsIt) {
  const SerialRange range{50, 59};
  ASSERT_EQ(Take({60, 69}, std::nullopt, RunResult::kFailed).serial, 60);  // another job's number
  struct Step {
    const char* what;
    std::optional<std::int64_t> modem;  // the number the modem reports
    RunResult end;
    std::int32_t serial;
    bool again;
  };
  const Step steps[] = {
      {"a new modem", std::nullopt, RunResult::kFailed, 50, false},
      {"the failed modem comes back", 50, RunResult::kInterrupted, 50, true},
      {"and again after an interrupted run", 50, RunResult::kRunning, 50, true},
      {"a copy while that run is still running", 50, RunResult::kDone, 51, false},
      {"a modem reporting a number not yet handed out", 58, RunResult::kDone, 52, false},
      {"a modem reporting a number of another range", 60, RunResult::kDone, 53, false},
      {"a modem reporting a number below the range", 49, RunResult::kFailed, 54, false},
      {"the modem of a done run comes back", 51, RunResult::kFailed, 55, false},
      {"a failed modem with a number the store handed out", 54, RunResult::kDone, 54, true},
      {"that modem, now done, comes back", 54, RunResult::kDone, 56, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const SerialGrant grant = Take(range, step.modem, step.end);
    EXPECT_EQ(grant.serial, step.serial);
    EXPECT_EQ(grant.again, step.again);
    EXPECT_EQ(grant.kind, step.again ? SerialKind::kAgain : SerialKind::kFresh);
  }
  // Number 50 went to three runs of one modem; none of them ended done
  // while another held it, and no number ended done twice.
  const auto history = store_->History({});
  ASSERT_TRUE(history);
  std::map<std::int64_t, int> done;
  for (const RunRecord& r : *history.value) {
    if (r.serial && r.result == RunResult::kDone) {
      EXPECT_EQ(++done[*r.serial], 1) << *r.serial;
    }
  }
}

TEST_P(RecordStoreTest, HistoryFiltersBySerialAndStartTime) {
  ASSERT_EQ(Take({1, 9}, std::nullopt, RunResult::kFailed).serial, 1);
  ASSERT_EQ(Take({1, 9}, 1, RunResult::kDone).serial, 1);
  ASSERT_EQ(Take({1, 9}, std::nullopt, RunResult::kDone).serial, 2);
  Start();  // a run that took no number

  const auto all = store_->History({});
  ASSERT_TRUE(all) << all.error;
  ASSERT_EQ(all.value->size(), 4u);
  EXPECT_FALSE(all.value->back().serial);
  EXPECT_EQ(all.value->back().result, RunResult::kRunning);
  EXPECT_EQ(all.value->back().finished, "");

  const auto one = store_->History({1, ""});
  ASSERT_TRUE(one);
  ASSERT_EQ(one.value->size(), 2u);
  EXPECT_FALSE(one.value->front().serial_again);
  EXPECT_TRUE(one.value->back().serial_again);
  EXPECT_EQ(store_->History({3, ""}).value->size(), 0u);

  EXPECT_EQ(store_->History({std::nullopt, "2000-01-01"}).value->size(), 4u);
  EXPECT_EQ(store_->History({std::nullopt, "2999-01-01"}).value->size(), 0u);
  EXPECT_EQ(store_->History({std::nullopt, all.value->front().started}).value->size(), 4u);
  EXPECT_EQ(store_->History({2, "2000-01-01T00:00:00+03:00"}).value->size(), 1u);
  EXPECT_THAT(store_->History({std::nullopt, "yesterday"}).error, HasSubstr("\"yesterday\" is neither a date"));
}

TEST_P(RecordStoreTest, SeveralStoresInOneProcessShareTheDatabase) {
  auto second = RecordStore::Open(database_->location(), StoreMode::kExisting);
  ASSERT_TRUE(second) << second.error;
  EXPECT_EQ(Take({1, 9}, std::nullopt, RunResult::kDone).serial, 1);
  const auto run = (*second.value)->StartRun(RunStart{"COM6", "", "", {}, {}, "1.0"});
  ASSERT_TRUE(run);
  EXPECT_EQ((*second.value)->TakeSerial(*run.value, {1, 9}, std::nullopt).value->serial, 2);
  EXPECT_EQ(store_->History({}).value->size(), 2u);
}

// A rework keeps the number the unit carries from a done run: only a
// number this store gave, never while a run given it is running, and the
// counter does not move for it.
TEST_P(RecordStoreTest, KeepsTheNumberOfAReworkedUnitOnlyWhenItIsSafe) {
  const SerialRange range{10, 19};
  ASSERT_EQ(Take(range, std::nullopt, RunResult::kDone).serial, 10);
  const std::int64_t ended = Start();
  ASSERT_EQ(store_->FinishRun(ended, RunResult::kFailed, ""), std::nullopt);
  struct Step {
    const char* what;
    std::int64_t serial;
    RunResult end;           // how the run ends afterwards; kRunning leaves it running
    const char* refusal;     // empty when the number is kept
  };
  const Step steps[] = {
      {"the done unit reworked", 10, RunResult::kRunning, ""},
      {"while that rework runs", 10, RunResult::kFailed, "a run given it is still running"},
      {"a number never given", 15, RunResult::kFailed, "was never given in "},
  };
  std::int64_t rework = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::int64_t run = Start();
    const auto kept = store_->KeepSerial(run, step.serial);
    if (*step.refusal == '\0') {
      ASSERT_TRUE(kept) << kept.error;
      EXPECT_EQ(kept.value->serial, step.serial);
      EXPECT_EQ(kept.value->kind, SerialKind::kKept);
      EXPECT_FALSE(kept.value->again);
      rework = run;
    } else {
      EXPECT_THAT(kept.error, HasSubstr(step.refusal));
    }
    if (step.end != RunResult::kRunning) {
      ASSERT_EQ(store_->FinishRun(run, step.end, ""), std::nullopt);
    }
  }
  // Asked again, the rework keeps its grant, from either call.
  EXPECT_EQ(store_->KeepSerial(rework, 10).value->kind, SerialKind::kKept);
  EXPECT_EQ(store_->TakeSerial(rework, range, std::nullopt).value->kind, SerialKind::kKept);
  EXPECT_THAT(store_->KeepSerial(rework, 11).error, HasSubstr("already has the serial number 10"));
  EXPECT_THAT(store_->KeepSerial(ended, 10).error, HasSubstr("has already ended (failed)"));
  EXPECT_THAT(store_->KeepSerial(999, 10).error, HasSubstr("there is no run 999"));
  ASSERT_EQ(store_->FinishRun(rework, RunResult::kDone, ""), std::nullopt);
  const std::int64_t second = Start();
  EXPECT_EQ(store_->KeepSerial(second, 10).value->kind, SerialKind::kKept) << "once more after the rework is done";
  ASSERT_EQ(store_->FinishRun(second, RunResult::kDone, ""), std::nullopt);
  // The counter went on from 10, and a modem reporting a kept number that
  // ended done gets a fresh one.
  EXPECT_EQ(Take(range, 10, RunResult::kDone).serial, 11);

  const auto given = store_->RunsWithSerial(10);
  ASSERT_TRUE(given) << given.error;
  std::vector<std::pair<std::int64_t, SerialKind>> runs;
  for (const RunRecord& r : *given.value) runs.emplace_back(r.id, r.serial_kind);
  EXPECT_EQ(runs, (std::vector<std::pair<std::int64_t, SerialKind>>{
                      {1, SerialKind::kFresh}, {rework, SerialKind::kKept}, {second, SerialKind::kKept}}));
  EXPECT_EQ(store_->RunsWithSerial(15).value->size(), 0u);
}

TEST_P(RecordStoreTest, ProbeTellsWhetherTheStoreTakesWritesNow) {
  EXPECT_EQ(store_->Probe(), std::nullopt);
  RawStore raw(database_->location());
  ASSERT_TRUE(raw.Execute("DROP TABLE station_schema")) << raw.error();
  const auto broken = store_->Probe();
  ASSERT_TRUE(broken);
  EXPECT_THAT(*broken, HasSubstr("cannot be used now"));
}

TEST_P(RecordStoreTest, HistoryFiltersByStationPositionResultAndUntil) {
  struct Made {
    const char* station;
    const char* position;
    RunResult end;
  };
  const Made made[] = {{"bench-1", "Место 1", RunResult::kDone},
                       {"bench-1", "Место 2", RunResult::kFailed},
                       {"bench-2", "Место 1", RunResult::kDone},
                       {"bench-2", "Место 1", RunResult::kRunning}};
  for (const Made& m : made) {
    RunStart start;
    start.station = m.station;
    start.position = m.position;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // each run its own start time
    const auto run = store_->StartRun(start);
    ASSERT_TRUE(run) << run.error;
    if (m.end != RunResult::kRunning) {
      ASSERT_EQ(store_->FinishRun(*run.value, m.end, ""), std::nullopt);
    }
  }
  const auto all = store_->History({});
  ASSERT_TRUE(all) << all.error;
  ASSERT_EQ(all.value->size(), 4u);
  const std::string second_started = all.value->at(1).started;
  auto ids = [&](HistoryFilter filter) {
    std::vector<std::int64_t> found;
    const auto runs = store_->History(filter);
    EXPECT_TRUE(runs) << runs.error;
    for (const RunRecord& r : runs.value.value_or(std::vector<RunRecord>{})) found.push_back(r.id);
    return found;
  };
  struct Case {
    const char* what;
    HistoryFilter filter;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"station", {.station = "bench-1"}, {1, 2}},
      {"position", {.position = "Место 1"}, {1, 3, 4}},
      {"station and position", {.station = "bench-2", .position = "Место 1"}, {3, 4}},
      {"result", {.result = RunResult::kDone}, {1, 3}},
      {"running", {.result = RunResult::kRunning}, {4}},
      {"an unknown station", {.station = "bench-9"}, {}},
      {"until a day that ended long ago", {.until = "2000-01-01"}, {}},
      {"until a day far ahead", {.until = "2999-01-01"}, {1, 2, 3, 4}},
      {"until the second run's start, which counts", {.until = second_started}, {1, 2}},
      {"since and until the same time", {.since = second_started, .until = second_started}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ids(c.filter), c.ids);
  }
  EXPECT_THAT(store_->History({.until = "soon"}).error, HasSubstr("until: \"soon\" is neither a date"));
}

// A store that is not there is made only on request: opening it as an
// existing one leaves nothing behind and says how to start one.
TEST_P(RecordStoreTest, OpensOnlyAnExistingStoreUnlessAskedToCreateOne) {
  TestDatabase empty(GetParam());
  ASSERT_FALSE(empty.location().empty()) << empty.error();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = RecordStore::Open(empty.location(), StoreMode::kExisting);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error, HasSubstr("there is no record store at "));
    EXPECT_THAT(refused.error, HasSubstr("--new-records"));
    const std::string password = ParseStoreLocation(empty.location()).value->password;
    if (!password.empty()) {
      EXPECT_THAT(refused.error, Not(HasSubstr(password)));
    }
    EXPECT_EQ(RecordStore::Exists(empty.location()).value, false) << RecordStore::Exists(empty.location()).error;
  }
  if (GetParam() == Backend::kSqlite) {
    EXPECT_FALSE(std::filesystem::exists(empty.location())) << "a refused store left a file";
  }
  const auto created = RecordStore::Open(empty.location(), StoreMode::kCreate);
  ASSERT_TRUE(created) << created.error;
  EXPECT_EQ(RecordStore::Exists(empty.location()).value, true);
  ASSERT_TRUE((*created.value)->StartRun({}));
  // Creating again where the store is harms nothing.
  const auto again = RecordStore::Open(empty.location(), StoreMode::kCreate);
  ASSERT_TRUE(again) << again.error;
  const auto reopened = RecordStore::Open(empty.location(), StoreMode::kExisting);
  ASSERT_TRUE(reopened) << reopened.error;
  EXPECT_EQ((*reopened.value)->History({}).value->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordStoreTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

TEST(RecordStore, SameJobComparesImagePlansInOrderAndConstants) {
  const RunStart session{"COM5", "A1", "aa", {{"p.yp1", "11"}, {"r.R0", "22"}}, Constants{"Пульт-7", 180}, "1.0"};
  RunRecord same;
  same.image_sha256 = "aa";
  same.plans = session.plans;
  same.constants = session.constants;
  same.port = "COM9";  // where and by which tool a run was made plays no part
  same.version = "0.9";
  same.station = "bench-7";
  struct Case {
    const char* what;
    void (*change)(RunRecord&);
    bool same;
  };
  const Case cases[] = {
      {"the same job", [](RunRecord&) {}, true},
      {"another image", [](RunRecord& r) { r.image_sha256 = "ab"; }, false},
      {"no image", [](RunRecord& r) { r.image_sha256.clear(); }, false},
      {"plans in another order", [](RunRecord& r) { std::swap(r.plans[0], r.plans[1]); }, false},
      {"a plan of other content", [](RunRecord& r) { r.plans[1].sha256 = "23"; }, false},
      {"a plan of another name", [](RunRecord& r) { r.plans[0].name = "q.yp1"; }, false},
      {"one plan more", [](RunRecord& r) { r.plans.push_back({"s.l7q", "33"}); }, false},
      {"one plan less", [](RunRecord& r) { r.plans.pop_back(); }, false},
      {"another time zone", [](RunRecord& r) { r.constants.time_zone = 120; }, false},
      {"a constant the job leaves alone", [](RunRecord& r) { r.constants.local_address = 3; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunRecord record = same;
    c.change(record);
    EXPECT_EQ(SameJob(record, session), c.same);
  }
}


TEST(RecordStore, SaysWhyItCannotOpen) {
  TestDatabase database(Backend::kSqlite);
  const std::string text_file = database.folder() + "/notes.txt";
  std::ofstream(text_file) << "not a database, only some text that is long enough to have a header\n";
  struct Case {
    std::string location;
    std::string error;
  };
  const Case cases[] = {
      {"", "no location given"},
      {database.folder() + "/missing/station.sqlite",
       "the folder \"" + database.folder() + "/missing\" does not exist"},
      {database.folder(), "it is a folder"},
      {text_file, "cannot create the tables of the station records at \"" + text_file + "\": file is not a database"},
      {"mysql://host/db", "\"mysql://...\" is neither a file path nor a postgresql:// URL"},
      {"postgresql://u:secret@127.0.0.1:1/db", "cannot open the station records at postgresql://u@127.0.0.1:1/db: "},
      {"postgresql://u@host:99999/db", "the PostgreSQL URL has the port \"99999\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const auto store = RecordStore::Open(c.location, StoreMode::kCreate);
    const auto existing = RecordStore::Open(c.location, StoreMode::kExisting);
    EXPECT_FALSE(existing);
    EXPECT_FALSE(RecordStore::Exists(c.location).value.value_or(false));
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error, HasSubstr(c.error));
    EXPECT_THAT(store.error, Not(HasSubstr("secret")));
  }
}

TEST(RecordStore, PostgresServerThatGoesAwayGivesAnError) {
  if (const std::string missing = BackendMissing(Backend::kPostgres); !missing.empty()) GTEST_SKIP() << missing;
  TestDatabase database(Backend::kPostgres);
  ASSERT_FALSE(database.location().empty()) << database.error();
  const std::string name = "orvane-gone-" + std::to_string(::getpid());
  auto store = RecordStore::Open(database.location() + "&application_name=" + name, StoreMode::kCreate);
  ASSERT_TRUE(store) << store.error;
  ASSERT_TRUE((*store.value)->StartRun({}));
  ASSERT_TRUE(database.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = '" +
                               name + "'"))
      << database.error();
  const auto run = (*store.value)->StartRun({});
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error, HasSubstr("cannot record the run in postgresql://"));
  // The next statement connects again.
  const auto history = (*store.value)->History({});
  ASSERT_TRUE(history) << history.error;
  EXPECT_EQ(history.value->size(), 1u);
}

TEST(RecordStore, DescribesAJobsFilesByTheirHashes) {
  TestDatabase folder(Backend::kSqlite);
  const std::string abc = folder.folder() + "/main.mts", empty = folder.folder() + "/ring.R0";
  std::ofstream(abc) << "abc";
  std::ofstream{empty};
  Job job{folder.folder() + "/job.toml", abc, true, {empty, abc}, Constants{.local_address = 12}, std::nullopt};
  const auto start = RunStartFor(job, "COM5", "A10K3Z9", "1.0");
  ASSERT_TRUE(start) << start.error;
  const std::string abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(start.value->image_sha256, abc_sha);
  EXPECT_EQ(start.value->plans, (std::vector<PlanRecord>{{"ring.R0", empty_sha}, {"main.mts", abc_sha}}));
  EXPECT_EQ(start.value->constants, job.constants);
  EXPECT_EQ(start.value->port, "COM5");
  EXPECT_EQ(start.value->usb_serial, "A10K3Z9");
  EXPECT_EQ(start.value->position, "COM5") << "a position is named by its port unless told otherwise";
  EXPECT_EQ(start.value->station, QSysInfo::machineHostName().toStdString());

  for (const std::string& unreadable : {folder.folder() + "/none", folder.folder()}) {
    job.plans = {unreadable};
    EXPECT_THAT(RunStartFor(job, "COM5", "", "1.0").error, HasSubstr("cannot read \"" + unreadable + "\""));
  }
}

}  // namespace
}  // namespace orvane::station
