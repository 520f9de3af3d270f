// XML writer and reader over a rowset-like document of 10,000 rows, beside a
// plain copy and a "<" scan of the same bytes (the reference for the ratios).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/RatioReporter.h"
#include "core/CLRClasses.h"
#include "core/CRXml.h"
#include "platform/Streams.h"

using namespace varnoth;

namespace {
// kRows sets both the document's size and the check in BM_XmlRead: 10,000 rows of five attributes
// each, plus the root's one, make the 50,001 attributes it expects.
constexpr int kRows = 10000;

// Each row's "Name" value holds '<', '&' and both quote characters, so the timed figure includes
// the writer's escaping. The single-quote setting and the indented formatting also shape the bytes
// that the reader later parses.
void WriteDoc(TStream& out) {
  StreamWriter sw(&out, Encoding::UTF8());
  XmlTextWriter w(&sw);
  w.SetQuoteChar('\'');
  w.SetFormatting(fmtIndented);
  w.WriteStartElement("xml");
  w.WriteAttributeString("xmlns:z", "#RowsetSchema");
  w.WriteStartElement("rs:data");
  char id[16];
  for (int i = 0; i < kRows; ++i) {
    std::snprintf(id, sizeof id, "%d", i);
    w.WriteStartElement("z:row");
    w.WriteAttributeString("ID", id);
    w.WriteAttributeString("Name", "Name <number> & 'quoted' text of some length");
    w.WriteAttributeString("Wide", "\xC3\xA9\xC3\xA8\xE2\x82\xAC \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5");
    w.WriteAttributeString("Amount", "12345.6789");
    w.WriteAttributeString("Stamp", "2017-03-05T09:07:03");
    w.WriteEndElement();
  }
  w.WriteFullEndElement();
  w.WriteFullEndElement();
  w.Close();
}

// The document is built once, on the first call, through a function-local static and kept as a
// String. Every benchmark here reports its throughput against this one size.
const String& Doc() {
  static const String doc = [] {
    TMemoryStream s;
    WriteDoc(s);
    return String(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
  }();
  return doc;
}

void BM_XmlWrite(benchmark::State& state) {
  // One stream, rewound: the figure is the writer's, not the page faults of a
  // freshly grown buffer.
  TMemoryStream s;
  for (auto _ : state) {
    s.SetPosition(0);
    WriteDoc(s);
    benchmark::DoNotOptimize(s.Memory());
  }
  // Each iteration writes the same document, so the bytes processed are the iterations times Doc's
  // size. Doc() is built by now, since BM_XmlRead or the reference may have built it first.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Doc().size()));
}

void BM_XmlRead(benchmark::State& state) {
  TStringStream stream(Doc());
  for (auto _ : state) {
    stream.SetPosition(0);
    // A new reader for each pass, over the rewound stream, so every pass parses the whole document
    // from its start.
    XmlTextReader r(&stream, false);
    size_t attrs = 0;
    while (r.Read()) attrs += size_t(r.AttributeCount());
    // Five attributes per row plus the root's "xmlns:z". A count that differs fails the run
    // instead of reporting a speed for a wrong parse.
    if (attrs != size_t(kRows) * 5 + 1) state.SkipWithError("wrong attribute count");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Doc().size()));
}

// Reference: copy the bytes and count the tags.
void BM_RawCopyAndScan(benchmark::State& state) {
  const String& doc = Doc();
  String copy(doc.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), doc.data(), doc.size());
    size_t tags = 0;
    const char* p = copy.data();
    const char* end = p + copy.size();
    // memchr jumps from one '<' to the next, and ++p steps past it so the next search starts after
    // it. tags goes to DoNotOptimize so the scan is not dropped.
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
      ++tags;
      ++p;
    }
    benchmark::DoNotOptimize(tags);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
}  // namespace

BENCHMARK(BM_RawCopyAndScan);
BENCHMARK(BM_XmlWrite);
BENCHMARK(BM_XmlRead);

int main(int argc, char** argv) {
  // Each entry names a label, the measured benchmark and its reference. Both the write and the
  // read are set against BM_RawCopyAndScan.
  return varnoth::bench::RunPairs(argc, argv, "xml", "copy + scan",
                                  {
                                      {"write", "BM_XmlWrite", "BM_RawCopyAndScan"},
                                      {"read", "BM_XmlRead", "BM_RawCopyAndScan"},
                                  });
}
