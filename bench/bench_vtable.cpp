// The in-memory table's files over 1,000,000 rows (integer, large integer,
// 50-character string, 50-character non-ASCII wide string, float, date-time,
// 200-byte blob): binary and XML save and load in MB/s of file bytes, each
// beside a raw write or read of the same bytes in the same run and the ratio.
// Every path counts heap allocations per row; the "Fixed" runs repeat them
// over a table of only the fixed-size columns (integer, large integer, float,
// date-time), whose values must not allocate. The XML load also reports its
// peak heap beside the table's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "core/VirtualTable.h"
#include "platform/DateTime.h"
#include "platform/Streams.h"
#include "tests/support/AllocCounter.h"

using namespace varnoth;

namespace {

constexpr int kRows = 1000000;
constexpr std::size_t kChunk = 64 * 1024;

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct Table {
  TVirtualTable VT{nullptr};
  TMemoryStream Binary, Xml;

  explicit Table(bool fixedOnly) {
    VT.AddField("I", ftInteger);
    VT.AddField("L", ftLargeint);
    if (!fixedOnly) {
      VT.AddField("S", ftString, 50);
      VT.AddField("W", ftWideString, 50);
    }
    VT.AddField("F", ftFloat);
    VT.AddField("DT", ftDateTime);
    if (!fixedOnly) VT.AddField("B", ftBlob);
    VT.Open();
    TField* fi = VT.FieldByName("I");
    TField* fl = VT.FieldByName("L");
    TField* fs = VT.FindField("S");
    TField* fw = VT.FindField("W");
    TField* ff = VT.FieldByName("F");
    TField* fd = VT.FieldByName("DT");
    TField* fb = VT.FindField("B");
    TBytes blob(200);
    WideString wide(50, u'Ж');
    const TDateTime base = EncodeDate(2017, 3, 5);
    VT.DisableControls();
    for (int i = 0; i < kRows; ++i) {
      VT.Append();
      fi->SetAsInteger(i);
      fl->SetAsLargeInt(Int64(i) * 1000003);
      if (fs) fs->SetAsString(std::string(42, 'a' + i % 26) + "-" + std::to_string(1000000 + i));
      if (fw) {
        wide[0] = char16_t(u'А' + i % 32);
        fw->SetAsWideString(wide);
      }
      ff->SetAsFloat(i * 0.25);
      fd->SetAsDateTime(base + i / 86400.0);
      if (fb) {
        for (int k = 0; k < 200; ++k) blob[k] = Byte(i + k);
        fb->SetAsBytes(blob);
      }
      VT.Post();
    }
    VT.EnableControls();
    VT.SaveToStream(Binary);
    VT.SaveToXML(Xml);
  }
};

Table& T(bool fixedOnly) {
  static Table* all = nullptr;
  static Table* fixed = nullptr;
  Table*& t = fixedOnly ? fixed : all;
  if (!t) t = new Table(fixedOnly);
  return *t;
}

double MB(Int64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

// Raw write of Bytes to a fresh memory stream in chunks, as the saver writes.
double RawWrite(TMemoryStream& Bytes) {
  TMemoryStream out;
  const auto t0 = std::chrono::steady_clock::now();
  for (Int64 at = 0; at < Bytes.Size(); at += kChunk)
    out.WriteBuffer(Bytes.Memory() + at, Integer(std::min<Int64>(kChunk, Bytes.Size() - at)));
  const double s = Seconds(t0);
  benchmark::DoNotOptimize(out.Memory());
  return s;
}

// Raw read of Bytes in chunks into a buffer, as the loader reads.
double RawRead(TMemoryStream& Bytes) {
  std::vector<Byte> buf(kChunk);
  Bytes.SetPosition(0);
  const auto t0 = std::chrono::steady_clock::now();
  while (Bytes.Read(buf.data(), Integer(buf.size())) > 0) benchmark::DoNotOptimize(buf.data());
  return Seconds(t0);
}

void Report(benchmark::State& state, Int64 bytes, double seconds, double rawSeconds, long long allocs) {
  state.counters["file_MB"] = MB(bytes);
  state.counters["MB_per_s"] = MB(bytes) / seconds;
  state.counters["raw_MB_per_s"] = MB(bytes) / rawSeconds;
  state.counters["ratio"] = seconds / rawSeconds;
  state.counters["allocs_per_row"] = double(allocs) / kRows;
}

// range(0): 1 for the fixed-size-only table.
void BM_BinarySave(benchmark::State& state) {
  Table& t = T(state.range(0) != 0);
  for (auto _ : state) {
    TMemoryStream out;
    const test::TAllocWindow window;
    const auto t0 = std::chrono::steady_clock::now();
    t.VT.SaveToStream(out);
    const double s = Seconds(t0);
    const long long allocs = window.Allocs();
    Report(state, out.Size(), s, RawWrite(t.Binary), allocs);
  }
}

void BM_BinaryLoad(benchmark::State& state) {
  Table& t = T(state.range(0) != 0);
  for (auto _ : state) {
    TVirtualTable vt(nullptr);
    t.Binary.SetPosition(0);
    const test::TAllocWindow window;
    const auto t0 = std::chrono::steady_clock::now();
    vt.LoadFromStream(t.Binary);
    const double s = Seconds(t0);
    const long long allocs = window.Allocs();
    // The blob and the two texts longer than a short string allocate; the
    // store's row blocks add 1/25 a row.
    Report(state, t.Binary.Size(), s, RawRead(t.Binary), allocs);
  }
}

void BM_XmlSave(benchmark::State& state) {
  Table& t = T(state.range(0) != 0);
  for (auto _ : state) {
    TMemoryStream out;
    const test::TAllocWindow window;
    const auto t0 = std::chrono::steady_clock::now();
    t.VT.SaveToXML(out);
    const double s = Seconds(t0);
    const long long allocs = window.Allocs();
    Report(state, out.Size(), s, RawWrite(t.Xml), allocs);
  }
}

void BM_XmlLoad(benchmark::State& state) {
  Table& t = T(state.range(0) != 0);
  for (auto _ : state) {
    auto vt = std::make_unique<TVirtualTable>(nullptr);
    t.Xml.SetPosition(0);
    const test::TAllocWindow window;
    const auto t0 = std::chrono::steady_clock::now();
    vt->LoadFromStream(t.Xml);
    const double s = Seconds(t0);
    const long long allocs = window.Allocs();
    const long long peak = window.Peak(), table = window.Live();
    Report(state, t.Xml.Size(), s, RawRead(t.Xml), allocs);
    state.counters["peak_MB"] = MB(peak);
    state.counters["table_MB"] = MB(table);
    state.counters["peak_over_table"] = double(peak) / double(table);
  }
}

}  // namespace

BENCHMARK(BM_BinarySave)->ArgName("fixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BinaryLoad)->ArgName("fixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XmlSave)->ArgName("fixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_XmlLoad)->ArgName("fixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
