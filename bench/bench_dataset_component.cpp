// The SQL dataset component against its own provider in the same run:
//  - Fetch: open, fetch and read every field of 1,000,000 rows of six
//    columns through the dataset, against the bare record set of the same
//    provider doing the same reads (goal: ratio <= 1.05, no allocation per
//    row); memory per row against the rows' raw bytes.
//  - Resolve: 10,000 one-row updates on the private server by the dataset
//    provider's resolver over the dataset, against the provider command
//    running the same texts with the same values (goal: ratio <= 1.1).
//  - Batch: ApplyUpdates of 10,000 cached rows in batches of 100 statements,
//    against batches of 1.
// Sides take turns, several rounds each; each reports its median (the
// fetch in the thread's CPU time, since the machine is shared; the others,
// which wait for the server, in real time).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "components/ComponentsStartUp.h"
#include "components/DBAccess.h"
#include "components/DBAccessUpdater.h"
#include "platform/DataSetProvider.h"
#include "provider/CRProps.h"
#include "tests/components/support/TestConnection.h"
#include "tests/platform/DeltaFixture.h"
#include "tests/support/AllocCounter.h"
#include "tests/support/PassThroughMySql.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestProvider.h"

using namespace varnoth;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr Integer kFetchRows = 50'000;  // a sanitizer build only checks that the bench runs
constexpr int kUpdates = 500;
#else
constexpr Integer kFetchRows = 1'000'000;
constexpr int kUpdates = 10'000;
#endif
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point Start) { return std::chrono::duration<double>(Clock::now() - Start).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One side's median round of kUpdates rows, or why it could not run.
void ReportRounds(benchmark::State& state, const std::vector<double>& Seconds, const String& Error) {
  if (Seconds.empty()) return state.SkipWithError(Error.c_str());
  for (auto _ : state) state.SetIterationTime(Median(Seconds));
  state.SetItemsProcessed(state.iterations() * kUpdates);
}

// ---- the provider under both sides ---------------------------------------------------------

// The server the record sets made next talk to.
test::TestServer*& CurrentServer() {
  static test::TestServer* server = nullptr;
  return server;
}

// Answers the rows a statement changed: the row count of its result.
class TBenchCommand : public test::TTestCommand {
 public:
  TBenchCommand() { FServer = CurrentServer(); }
  bool GetProp(Integer Prop, Variant& Value) override {
    if (Prop == prRowsProcessed) {
      Value = FResult.Count();
      return true;
    }
    return TTestCommand::GetProp(Prop, Value);
  }
};

class TBenchRecordSet : public test::TTestRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TBenchCommand()); }
  // As a provider's record set whose reads are the engine's: the dataset may
  // copy values straight from the records while that is safe.
  bool ReadsFieldsPlainly() const override {
    return PlainReads && const_cast<TBenchRecordSet*>(this)->PlainFieldReadsSafe();
  }
  static inline bool PlainReads = true;
};

class TBenchConnection : public test::TTestDAConnection {
 public:
  using TTestDAConnection::TTestDAConnection;
  TCRCommandClass GetICommandClass() override { return &ClassFactory<TCRCommand, TBenchCommand>; }
  TCRRecordSetClass GetIRecordSetClass() override { return &ClassFactory<TCRRecordSet, TBenchRecordSet>; }
};

// As a provider's service: it makes the component layer's updater.
class TBenchService : public TDADataSetService {
 public:
  using TDADataSetService::TDADataSetService;
  void CreateDataSetUpdater() override { SetDataSetUpdater(new TDADataSetUpdater(this)); }
  bool DetectCanModify() override { return true; }
};

class TBenchDataSet : public TCustomDADataSet {
 public:
  using TCustomDADataSet::TCustomDADataSet;
  TDataSetServiceClass GetDataSetServiceClass() override { return DataSetServiceClassOf<TBenchService>(); }
};

// A connection and a dataset on Server.
struct TComponents {
  explicit TComponents(test::TestServer& Server) {
    CurrentServer() = &Server;
    Connection = NewObject<TBenchConnection>(nullptr);
    DataSet = NewObject<TBenchDataSet>(nullptr);
    DataSet->SetConnection(Connection);
  }
  ~TComponents() {
    FreeAndNil(DataSet);
    FreeAndNil(Connection);
    CurrentServer() = nullptr;
  }
  TBenchConnection* Connection = nullptr;
  TBenchDataSet* DataSet = nullptr;
};

// ---- Fetch: 1,000,000 rows x 6 columns -----------------------------------------------------
namespace fetch_case {

constexpr Word kTextLength = 40;

test::TestResult Layout() {
  test::TestResult r;
  r.Columns = {{.Name = "ID", .DataType = dtInt32},
               {.Name = "BIG", .DataType = dtInt64},
               {.Name = "NAME", .DataType = dtString, .Length = kTextLength},
               {.Name = "AMOUNT", .DataType = dtFloat},
               {.Name = "AT", .DataType = dtDateTime},
               {.Name = "NOTE", .DataType = dtString, .Length = kTextLength}};
  return r;
}

// The rows as records of the record set's layout, made once, and their raw
// bytes (each value's own size; NULL none).
struct TPrepared {
  Integer RecordSize = 0;
  std::vector<Byte> Records;
  double RawBytesPerRow = 0;
  TPrepared() {
    test::TestServer server;
    server.Responder = [](const String&, const std::vector<Variant>&) { return Layout(); };
    auto rs = test::NewTestRecordSet(server, "SELECT");
    rs->GetCommand()->Execute();
    rs->InitFields();
    RecordSize = rs->RecordSize();
    Records.resize(size_t(kFetchRows) * size_t(RecordSize));
    TFieldDescs& f = rs->Fields();
    long long raw = 0;
    char name[64], note[64];
    for (Integer i = 0; i < kFetchRows; ++i) {
      Byte* rec = Records.data() + size_t(i) * size_t(RecordSize);
      rs->InitRecord(rec);
      const Int64 big = Int64(i) * 1000003;
      const double amount = i * 0.25;
      const double at = 45000.0 + i / 86400.0;
      const int nameLength = std::snprintf(name, sizeof name, "customer %07d of the north", i);
      rs->PutField(f.Items(0), rec, &i);
      rs->PutField(f.Items(1), rec, &big);
      rs->PutField(f.Items(2), rec, name);
      rs->PutField(f.Items(3), rec, &amount);
      std::memcpy(rs->FieldPtr(rec, f.Items(4)), &at, sizeof at);
      *rs->NullPtr(rec, f.Items(4)) = 0;
      raw += 4 + 8 + nameLength + 8 + 8;
      if (i % 2 == 0) {  // every other note is NULL
        const int noteLength = std::snprintf(note, sizeof note, "note %d", i);
        rs->PutField(f.Items(5), rec, note);
        raw += noteLength;
      }
    }
    RawBytesPerRow = double(raw) / double(kFetchRows);
  }
};

TPrepared& P() {
  static TPrepared* p = new TPrepared;
  return *p;
}

test::TestServer& Server() {
  static test::TestServer* server = [] {
    auto* s = new test::TestServer;
    s->LogFetches = false;
    s->Responder = [](const String&, const std::vector<Variant>&) {
      test::TestResult r = Layout();
      r.RowCount = kFetchRows;
      const Byte* records = P().Records.data();
      const size_t size = size_t(P().RecordSize);
      r.FillRecord = [records, size](Integer Row, Byte* Record) {
        std::memcpy(Record, records + size_t(Row) * size, size);
      };
      return r;
    };
    return s;
  }();
  return *server;
}

// What each side adds up from the values it reads, so that no read is dropped.
struct TSums {
  long long Ints = 0, Text = 0, Nulls = 0;
  double Floats = 0;
};

// One pass: seconds of the thread's CPU (the machine is shared), and the
// heap use of the pass.
struct TPass {
  double Seconds = 0;
  long long Allocs = 0, Peak = 0;
  Integer Rows = 0;
};

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

TPass DataSetPass(TCustomDADataSet* ds, TSums& sums) {
  TPass pass;
  test::TAllocWindow window;
  const double start = ThreadSeconds();
  ds->Open();
  TField* id = ds->Fields().Fields(0);
  TField* big = ds->Fields().Fields(1);
  TField* name = ds->Fields().Fields(2);
  TField* amount = ds->Fields().Fields(3);
  TField* at = ds->Fields().Fields(4);
  TField* note = ds->Fields().Fields(5);
  char text[kTextLength + 1];
  for (; !ds->Eof(); ds->Next()) {
    sums.Ints += id->AsInteger() + big->AsLargeInt();
    // The text as stored, into the caller's buffer: the record set's read.
    if (name->GetData(text, sizeof text)) sums.Text += text[0];
    sums.Floats += amount->AsFloat() + at->AsDateTime();
    if (note->GetData(text, sizeof text))
      sums.Text += text[0];
    else
      ++sums.Nulls;
    ++pass.Rows;
  }
  pass.Peak = window.Peak();
  ds->Close();
  pass.Seconds = ThreadSeconds() - start;
  pass.Allocs = window.Allocs();
  return pass;
}

TPass RecordSetPass(TCRRecordSet* rs, TSums& sums) {
  TPass pass;
  test::TAllocWindow window;
  const double start = ThreadSeconds();
  rs->Open();
  TFieldDescs& f = rs->Fields();
  void* rec = nullptr;
  rs->AllocRecBuf(rec);
  char text[kTextLength + 1];
  for (;;) {
    rs->GetNextRecord(rec);
    if (rs->Eof()) break;
    Integer id;
    Int64 big;
    double amount, at;
    bool blank;
    rs->GetField(f.Items(0), rec, &id, false, blank);
    rs->GetField(f.Items(1), rec, &big, false, blank);
    sums.Ints += id + big;
    rs->GetField(f.Items(2), rec, text, false, blank);
    if (!blank) sums.Text += text[0];
    rs->GetField(f.Items(3), rec, &amount, false, blank);
    rs->GetField(f.Items(4), rec, &at, false, blank);
    sums.Floats += amount + at;
    rs->GetField(f.Items(5), rec, text, false, blank);
    if (!blank)
      sums.Text += text[0];
    else
      ++sums.Nulls;
    ++pass.Rows;
  }
  pass.Peak = window.Peak();
  rs->FreeRecBuf(rec);
  rs->Close();
  pass.Seconds = ThreadSeconds() - start;
  pass.Allocs = window.Allocs();
  return pass;
}

// The dataset with plain reads (what a provider's record set opts into),
// the dataset reading through the store, and the bare record set, taking turns.
struct TRounds {
  std::vector<TPass> DataSet, DataSetStoreReads, RecordSet;
};

const TRounds& Measure() {
  static const TRounds rounds = [] {
    TRounds r;
    P();
    TSums sums;
    TComponents c(Server());
    c.DataSet->SetSQLText("SELECT ID, BIG, NAME, AMOUNT, AT, NOTE FROM T");
    CurrentServer() = &Server();
    auto rs = test::NewTestRecordSet(Server(), "SELECT ID, BIG, NAME, AMOUNT, AT, NOTE FROM T");
    for (int round = 0; round < kRounds; ++round) {
      TBenchRecordSet::PlainReads = true;
      r.DataSet.push_back(DataSetPass(c.DataSet, sums));
      TBenchRecordSet::PlainReads = false;
      r.DataSetStoreReads.push_back(DataSetPass(c.DataSet, sums));
      r.RecordSet.push_back(RecordSetPass(rs.get(), sums));
      Server().Log.clear();
    }
    TBenchRecordSet::PlainReads = true;
    benchmark::DoNotOptimize(sums);
    return r;
  }();
  return rounds;
}

void Report(benchmark::State& state, const std::vector<TPass>& Passes) {
  std::vector<double> seconds;
  long long allocs = 0, peak = 0;
  for (const TPass& pass : Passes) {
    if (pass.Rows != kFetchRows) return state.SkipWithError("rows lost");
    seconds.push_back(pass.Seconds);
    allocs += pass.Allocs;
    peak = std::max(peak, pass.Peak);
  }
  for (auto _ : state) state.SetIterationTime(Median(seconds));
  state.SetItemsProcessed(state.iterations() * kFetchRows);
  state.counters["allocs_per_row"] = double(allocs) / double(Passes.size()) / double(kFetchRows);
  state.counters["bytes_per_row"] = double(peak) / double(kFetchRows);
  state.counters["raw_bytes_per_row"] = P().RawBytesPerRow;
  state.counters["record_size"] = P().RecordSize;
}

void BM_Fetch_DataSet(benchmark::State& state) { Report(state, Measure().DataSet); }
void BM_FetchStoreReads_DataSet(benchmark::State& state) { Report(state, Measure().DataSetStoreReads); }
void BM_Fetch_RecordSet(benchmark::State& state) { Report(state, Measure().RecordSet); }

BENCHMARK(BM_Fetch_DataSet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FetchStoreReads_DataSet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Fetch_RecordSet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace fetch_case

// ---- Resolve: 10,000 one-row updates on the server ----------------------------------------
namespace resolve_case {

const String kTable = "bench_resolve";

String OldName(int i) { return "name " + std::to_string(i); }
String NewName(int i) { return "new " + std::to_string(i % 997); }

Word BindType(const Variant& Value) {
  if (VarIsOrdinal(Value)) return dtInt64;
  if (VarIsFloat(Value)) return dtFloat;
  return dtString;
}

// Runs each statement on the private server: a SELECT answers its rows
// typed as the table's columns, other statements as many rows as they changed.
test::TestResponder ServerResponder(test::TPassThroughConnection& Connection) {
  test::TestResponder select = test::PassThroughResponder(
      Connection, {{.Name = "id", .DataType = dtInt32, .Table = kTable},
                   {.Name = "name", .DataType = dtString, .Length = 32, .Table = kTable},
                   {.Name = "amount", .DataType = dtFloat, .Table = kTable}});
  return [&Connection, select](const String& SQL, const std::vector<Variant>& Values) {
    if (SQL.rfind("select", 0) == 0) return select(SQL, Values);
    TObjectPtr<TCRCommand> command(Connection.GetCommandClass()());
    command->SetConnection(&Connection);
    command->FDisableParamScan = true;
    command->SetSQL(SQL);
    for (const Variant& value : Values) {
      TParamDesc* param = command->AddParam();
      param->SetDataType(BindType(value));
      param->SetParamType(pdInput);
      param->SetValue(value);
    }
    command->Execute();
    test::TestResult result;
    result.Rows.resize(size_t(static_cast<test::TPassThroughCommand*>(command.get())->RowsAffected()));
    return result;
  };
}

// An in-memory table of kUpdates rows named by OldName.
void ResetTable(test::TPassThroughConnection& Server) {
  Server.Query("CREATE TABLE IF NOT EXISTS " + kTable +
               " (id INT PRIMARY KEY, name VARCHAR(32), amount DOUBLE) ENGINE=MEMORY");
  Server.Query("TRUNCATE TABLE " + kTable);
  String values;
  for (int i = 0; i < kUpdates; ++i) {
    values += (values.empty() ? "" : ",") + ("(" + std::to_string(i) + ",'" + OldName(i) + "'," +
                                             std::to_string(i * 0.5) + ")");
    if ((i + 1) % 1000 == 0 || i + 1 == kUpdates) {
      Server.Query("INSERT INTO " + kTable + " VALUES " + values);
      values.clear();
    }
  }
}

struct TRounds {
  std::vector<double> Resolver, Command;
  String Error;
};

const TRounds& Measure() {
  static const TRounds rounds = [] {
    TRounds r;
    const auto config = varnoth::testing::TestDbFromEnv();
    if (!config) {
      r.Error = "no test database (VARNOTH_TEST_DB_*)";
      return r;
    }
    test::TPassThroughConnection server;
    try {
      server.Open(*config);
      ResetTable(server);
      test::TestServer testServer;
      testServer.LogFetches = false;
      testServer.Responder = ServerResponder(server);
      TComponents c(testServer);
      c.DataSet->SetSQLText("select id, name, amount from " + kTable);
      c.DataSet->SetKeyFields("id");
      c.DataSet->Open();

      // The client's delta: every row's name changed; the key and the
      // amount left alone.
      varnoth::testing::TDeltaDataSet delta({{"id", ftInteger}, {"name", ftString, 32}, {"amount", ftFloat}});
      for (int i = 0; i < kUpdates; ++i)
        delta.AddRow(usModified, {i, OldName(i), i * 0.5}, {Unassigned(), NewName(i), Unassigned()});
      TDataSetProvider provider(nullptr);
      provider.SetDataSet(c.DataSet);
      // The same texts and values for the provider command.
      std::vector<TResolveStatement> statements;
      for (delta.First(); !delta.Eof(); delta.Next())
        statements.push_back(provider.GenerateStatement(TUpdateKind::ukModify, &delta));
      TObjectPtr<TCRCommand> command(c.Connection->CreateICommand());
      command->SetConnection(c.Connection->IConnection());

      for (int round = 0; round < kRounds; ++round) {
        ResetTable(server);
        testServer.Log.clear();
        Clock::time_point start = Clock::now();
        int errors = 0;
        provider.ApplyUpdates(&delta, -1, errors);
        r.Resolver.push_back(Seconds(start));
        if (errors != 0) throw Exception(provider.Errors().front().Message);

        ResetTable(server);
        testServer.Log.clear();
        start = Clock::now();
        for (const TResolveStatement& statement : statements) {
          command->FDisableParamScan = true;
          command->SetSQL(statement.SQL);
          command->ClearParams();
          for (const auto& [field, value] : statement.Values) {
            TParamDesc* param = command->AddParam();
            param->SetDataType(BindType(value));
            param->SetParamType(pdInput);
            param->SetValue(value);
          }
          command->Execute();
          Variant rowsChanged;
          command->GetProp(prRowsProcessed, rowsChanged);
          if (rowsChanged.AsInteger() != 1) throw Exception("row not changed: " + statement.SQL);
        }
        r.Command.push_back(Seconds(start));
      }
      server.Query("DROP TABLE IF EXISTS " + kTable);
    } catch (const Exception& e) {
      r.Error = e.Message();
      r.Resolver.clear();
      r.Command.clear();
    }
    server.Disconnect();
    return r;
  }();
  return rounds;
}

void Report(benchmark::State& state, const std::vector<double>& Seconds) {
  ReportRounds(state, Seconds, Measure().Error);
}

void BM_Resolve_Provider(benchmark::State& state) { Report(state, Measure().Resolver); }
void BM_Resolve_Command(benchmark::State& state) { Report(state, Measure().Command); }

BENCHMARK(BM_Resolve_Provider)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Resolve_Command)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace resolve_case

// ---- Batch: ApplyUpdates of 10,000 cached rows, batches of 100 against 1 ------------------
namespace batch_case {

struct TRounds {
  std::vector<double> Batch100, Batch1;
  String Error;
};

// Opens the cached dataset and changes every row (not timed).
void ChangeEveryRow(TCustomDADataSet* DataSet) {
  DataSet->Close();
  DataSet->Open();
  TField* name = DataSet->FieldByName("name");
  for (; !DataSet->Eof(); DataSet->Next()) {
    DataSet->Edit();
    name->SetValue(String("changed ") + std::to_string(DataSet->RecNo()));
    DataSet->Post();
  }
}

double ApplyTimed(TCustomDADataSet* DataSet, test::TestServer& Server, Integer BatchSize) {
  DataSet->Options().SetUpdateBatchSize(BatchSize);
  ChangeEveryRow(DataSet);
  Server.Log.clear();
  const Clock::time_point start = Clock::now();
  DataSet->ApplyUpdates();
  const double seconds = Seconds(start);
  const size_t expected = size_t((kUpdates + BatchSize - 1) / BatchSize);
  if (Server.Log.size() != expected)
    throw Exception("batches of " + std::to_string(BatchSize) + ": " + std::to_string(Server.Log.size()) +
                    " statements");
  return seconds;
}

const TRounds& Measure() {
  static const TRounds rounds = [] {
    TRounds r;
    try {
      // Selects answer the table; an update (or a batch of them) changes one row.
      test::TestServer server;
      server.LogFetches = false;
      std::vector<std::vector<Variant>> table;
      for (int i = 0; i < kUpdates; ++i) table.push_back({i, String("name ") + std::to_string(i), i * 0.5});
      server.Responder = [&table](const String& SQL, const std::vector<Variant>&) {
        test::TestResult result;
        if (SQL.rfind("SELECT", 0) == 0) {
          result.Columns = {{.Name = "id", .DataType = dtInt32, .Table = "t"},
                            {.Name = "name", .DataType = dtString, .Length = 32, .Table = "t"},
                            {.Name = "amount", .DataType = dtFloat, .Table = "t"}};
          result.Rows = table;
        } else {
          result.Rows.resize(1);
        }
        return result;
      };
      TComponents c(server);
      c.DataSet->SetSQLText("SELECT id, name, amount FROM t");
      c.DataSet->SetKeyFields("id");
      c.DataSet->SetCachedUpdates(true);
      for (int round = 0; round < kRounds; ++round) {
        r.Batch100.push_back(ApplyTimed(c.DataSet, server, 100));
        r.Batch1.push_back(ApplyTimed(c.DataSet, server, 1));
      }
    } catch (const Exception& e) {
      r.Error = e.Message();
      r.Batch100.clear();
      r.Batch1.clear();
    }
    return r;
  }();
  return rounds;
}

void Report(benchmark::State& state, const std::vector<double>& Seconds) {
  ReportRounds(state, Seconds, Measure().Error);
}

void BM_ApplyUpdates_Batch100(benchmark::State& state) { Report(state, Measure().Batch100); }
void BM_ApplyUpdates_Batch1(benchmark::State& state) { Report(state, Measure().Batch1); }

BENCHMARK(BM_ApplyUpdates_Batch100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ApplyUpdates_Batch1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace batch_case

}  // namespace

int main(int argc, char** argv) {
  // Freed blocks stay in the process, so neither side pays the system's page faults.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  StartUpComponents();
  benchmark::Initialize(&argc, argv);
  bench::TRatioReporter reporter("measured", "reference", [](const std::vector<std::string>&) {
    return std::vector<bench::TRatioReporter::TRow>{
        {"Fetch", "BM_Fetch_DataSet", "BM_Fetch_RecordSet"},
        {"Fetch (store reads)", "BM_FetchStoreReads_DataSet", "BM_Fetch_RecordSet"},
        {"Resolve", "BM_Resolve_Provider", "BM_Resolve_Command"},
        {"ApplyUpdates", "BM_ApplyUpdates_Batch100", "BM_ApplyUpdates_Batch1"},
    };
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  ShutDownComponents();
  return 0;
}
