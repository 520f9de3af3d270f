// ICU collators for the process collation. Each thread opens its own pair
// (case-sensitive and case-insensitive) on first use and reopens them when the
// locale changes, so comparisons on sorting paths take no lock and allocate
// nothing: ucol_strcoll works on UTF-16 and ucol_strcollUTF8 on UTF-8 directly.
#include "platform/Collation.h"

#include <unicode/ucol.h>

#include <atomic>
#include <mutex>

#include "platform/CodePages.h"
#include "platform/Exceptions.h"

namespace varnoth {

namespace {

std::mutex gLocaleMutex;

// A function-local name so that comparisons made by other units' static
// initialisers find it constructed.
String& LocaleName() {
  static String name = "root";
  return name;
}
std::atomic<unsigned> gLocaleGeneration{1};

int FromCollationResult(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

struct ThreadCollators {
  unsigned generation = 0;
  UCollator* caseSensitive = nullptr;
  UCollator* caseInsensitive = nullptr;

  ~ThreadCollators() { Close(); }

  void Close() {
    ucol_close(caseSensitive);
    ucol_close(caseInsensitive);
    caseSensitive = caseInsensitive = nullptr;
  }

  static UCollator* Open(const String& locale, UColAttributeValue strength) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open(locale.c_str(), &status);
    if (U_FAILURE(status)) {
      status = U_ZERO_ERROR;
      c = ucol_open("", &status);
      if (U_FAILURE(status)) throw Exception("Collation data is not available");
    }
    // Secondary strength drops case differences but keeps accents, as the
    // platform's ignore-case flag does.
    ucol_setStrength(c, strength);
    return c;
  }

  UCollator* Get(unsigned flags) {
    const unsigned current = gLocaleGeneration.load(std::memory_order_acquire);
    if (generation != current) {
      Close();
      String locale;
      {
        std::lock_guard<std::mutex> lock(gLocaleMutex);
        locale = LocaleName();
      }
      caseSensitive = Open(locale, UCOL_TERTIARY);
      caseInsensitive = Open(locale, UCOL_SECONDARY);
      generation = current;
    }
    return (flags & NORM_IGNORECASE) ? caseInsensitive : caseSensitive;
  }
};

UCollator* ThreadCollator(unsigned flags) {
  thread_local ThreadCollators collators;
  return collators.Get(flags);
}

// Reused conversion buffers: CompareStringA runs per record while sorting.
thread_local WideString tBufferA;
thread_local WideString tBufferB;

// Null text is empty; a negative length other than -1 counts as empty too.
std::string_view CountedText(const char* s, int len) {
  if (!s || len < -1) return {};
  return len == -1 ? std::string_view(s) : std::string_view(s, size_t(len));
}

// An ANSI code page never yields more UTF-16 units than bytes (UTF-16 is no
// ANSI code page), so one pass into a buffer of `len` units suffices.
void DecodeAnsi(std::string_view s, WideString& out) {
  const int len = int(s.size());
  out.resize(s.size());
  const int n = len > 0 ? MultiByteToWideChar(CP_ACP, s.data(), len, out.data(), len) : 0;
  out.resize(size_t(n));
}

}  // namespace

void SetCollationLocale(const String& locale) {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  LocaleName() = locale.empty() ? "root" : locale;
  gLocaleGeneration.fetch_add(1, std::memory_order_acq_rel);
}

String GetCollationLocale() {
  std::lock_guard<std::mutex> lock(gLocaleMutex);
  return LocaleName();
}

int CompareStringW(const WideChar* a, int lenA, const WideChar* b, int lenB, unsigned flags) {
  if (!a || lenA < -1) {
    a = u"";
    lenA = 0;
  }
  if (!b || lenB < -1) {
    b = u"";
    lenB = 0;
  }
  return FromCollationResult(ucol_strcoll(ThreadCollator(flags), a, lenA, b, lenB));
}

int CompareStringA(const char* a, int lenA, const char* b, int lenB, unsigned flags) {
  const std::string_view sa = CountedText(a, lenA);
  const std::string_view sb = CountedText(b, lenB);
  if (GetACP() == CP_UTF8) return CompareStringUTF8(sa, sb, flags);
  DecodeAnsi(sa, tBufferA);
  DecodeAnsi(sb, tBufferB);
  return CompareStringW(tBufferA.data(), int(tBufferA.size()), tBufferB.data(), int(tBufferB.size()), flags);
}

int CompareStringUTF8(std::string_view a, std::string_view b, unsigned flags) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      ucol_strcollUTF8(ThreadCollator(flags), a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
  if (U_FAILURE(status)) return CompareOrdinal(a, b);
  return FromCollationResult(r);
}

int SortKeyW(const WideChar* s, int len, unsigned flags, Byte* dest, int capacity) {
  if (!s || len < -1) {
    s = u"";
    len = 0;
  }
  return ucol_getSortKey(ThreadCollator(flags), s, len, dest, capacity);
}

int CompareOrdinalW(std::u16string_view a, std::u16string_view b) {
  const int r = a.compare(b);
  return (r > 0) - (r < 0);
}

int CompareOrdinal(std::string_view a, std::string_view b) {
  const int r = a.compare(b);
  return (r > 0) - (r < 0);
}

}  // namespace varnoth
