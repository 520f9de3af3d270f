/*
 * Holds the MySQL function templates and predefined macros as two process-wide lists, and builds
 * the MySQL formatter on them. InitMySQLFormatterLists builds both lists under a lock and
 * publishes them with release stores. MyFunctions and MyMacros read them with acquire loads. Each
 * TMySqlFormatter copies the two pointers when it is constructed, so the lists must outlive every
 * formatter. DATEDIFF is expanded here from its three arguments; every other function goes to the
 * base formatter's lookup.
 */
#include "mysql/MySQLZovProviderFormatter.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace varnoth {

namespace {

// One name and its template or value; both point to string literals, so the rows never own memory.
struct TTemplateRow {
  const char* Name;
  const char* Value;
};

// In this order: the lists are unsorted and searched front to back.
constexpr TTemplateRow kMyFunctions[] = {
    {"USER", "USER()"},
    {"CHAR_LENGTH", "CHAR_LENGTH(%s)"},
    {"LOCATE", "LOCATE(%s, %s)"},
    {"SUBSTRING", "SUBSTRING(%s, %s, %s)"},
    {"CONCAT", "CONCAT(%s, %s)"},
    {"CHAR", "CHAR(%s)"},
    {"TRIM", "TRIM(%s)"},
    {"TRUNCATE", "TRUNCATE(%s, %s)"},
    {"CEILING", "CEILING(%s)"},
    {"CURRENT_DATE", "CURRENT_DATE"},
    {"YEAR", "YEAR(%s)"},
    {"MONTH", "MONTH(%s)"},
    {"DAY", "EXTRACT(DAY FROM %s)"},
    {"DATEADD", "(%2:s + INTERVAL '%1:s' %0:s)"},
    {"__DATE_TIME_LITERAL", "CAST(%s AS DATETIME)"},
    {"__DATE_LITERAL", "CAST(%s AS DATE)"},
    {"__TIME_LITERAL", "CAST(%s AS TIME)"},
    {"TODATE", "CAST(%s AS DATETIME)"},
    {"TONUMBER", "CAST(%s AS DOUBLE)"},
    // The server refuses a cast to VARCHAR; CHAR is its string cast.
    {"TOCHAR", "CAST(%s AS CHAR)"},
};

constexpr TTemplateRow kMyMacros[] = {
    {"PROVIDER", "MySQL"}, {"MYSQL", ""}, {"DATETIME", "DATETIME"}, {"DOUBLE", "DOUBLE"}, {"VARCHAR", "VARCHAR"},
};

std::mutex FormatterListsLock;
std::atomic<TStrValueStringList*> TheMyFunctions{nullptr};
std::atomic<TStrValueStringList*> TheMyMacros{nullptr};

template <size_t N>
TStrValueStringList* NewList(const TTemplateRow (&Rows)[N]) {
  // Held in a unique_ptr so that an Add that throws frees the partial list.
  auto list = std::make_unique<TStrValueStringList>();
  for (const TTemplateRow& row : Rows) list->Add(row.Name, row.Value);
  return list.release();
}

}  // namespace

const TStrValueStringList* MyFunctions() { return TheMyFunctions.load(std::memory_order_acquire); }

const TStrValueStringList* MyMacros() { return TheMyMacros.load(std::memory_order_acquire); }

void InitMySQLFormatterLists() {
  std::lock_guard lock(FormatterListsLock);
  // TheMyFunctions is stored last, so once it is set both lists exist and a second call returns at
  // once.
  if (TheMyFunctions.load(std::memory_order_relaxed)) return;
  // Built first and held owned: if building the macro list throws, this list is freed and
  // TheMyFunctions stays null.
  std::unique_ptr<TStrValueStringList> functions(NewList(kMyFunctions));
  TheMyMacros.store(NewList(kMyMacros), std::memory_order_release);
  TheMyFunctions.store(functions.release(), std::memory_order_release);
}

void FreeMySQLFormatterLists() {
  std::lock_guard lock(FormatterListsLock);
  // exchange clears each pointer before the delete, so a second call deletes nothing.
  delete TheMyFunctions.exchange(nullptr, std::memory_order_acq_rel);
  delete TheMyMacros.exchange(nullptr, std::memory_order_acq_rel);
}

TMySqlFormatter::TMySqlFormatter() {
  FFunctions = MyFunctions();
  FPredefinedMacros = MyMacros();
  Assert(FFunctions && FPredefinedMacros, "MySQLZovProviderFormatter: lists not built");
}

String TMySqlFormatter::GetFunction(const String& Name, const std::vector<String>& Args) {
  if (UpperCase(Name) == "DATEDIFF") return GetDateDiff(Args);
  return TZovSqlFormatter::GetFunction(Name, Args);
}

String TMySqlFormatter::GetDateDiff(const std::vector<String>& Args) const {
  if (Args.size() != 3) throw Exception(Format("Wrong argument count for function: %s", "DATEDIFF"));
  // The part is compared as written, only lower-cased: " day" is no part.
  const String part = LowerCase(Args[0]);
  const String& s = Args[1];
  const String& e = Args[2];
  const String days = "TO_DAYS(" + e + ")" + " - " + " TO_DAYS(" + s + ")";
  // The positional %1:s puts the end first, so seconds is the end's time of day minus the start's.
  const String seconds = Format("(TIME_TO_SEC(%1:s) - TIME_TO_SEC(%0:s))", s, e);
  // Month difference of the two YEAR_MONTH values, divided by 12 and floored: 14 months gives 1.
  if (part == "year")
    return Format("FLOOR((PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM %1:s), EXTRACT(YEAR_MONTH FROM %0:s)))/12)", s, e);
  if (part == "month") return Format("PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM %1:s), EXTRACT(YEAR_MONTH FROM %0:s))", s, e);
  if (part == "day") return days;
  // Whole days in hours plus the time-of-day difference truncated to hours: one day and 5400
  // seconds gives 24 + 1 = 25.
  if (part == "hour") return "(" + days + ")*24 + " + "TRUNCATE(" + seconds + "/3600, 0)";
  if (part == "minute") return "(" + days + ")*1440 + " + " TRUNCATE(" + seconds + "/60, 0)";
  if (part == "second") return "(" + days + ")*86400 + " + seconds;
  if (part == "millisecond") return "(" + days + ")*86400000 + " + seconds + "*1000";
  throw Exception(Format("Unknown datepart: %s", part));
}

}  // namespace varnoth
