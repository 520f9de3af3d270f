// The MySQL dialect of the universal escape syntax: back-quoted names, the
// MySQL templates of the universal functions and literals, the predefined
// macros that let provider-independent SQL test for MySQL, and DATEDIFF.
#pragma once

#include <vector>

#include "components/ZovProviderFormatter.h"

namespace varnoth {

// Function name -> template, and predefined macro name -> value; shared by
// every MySQL formatter. Built by InitMySQLFormatterLists and read-only until
// FreeMySQLFormatterLists; null outside that span.
const TStrValueStringList* MyFunctions();
const TStrValueStringList* MyMacros();
// Idempotent; the MySQL provider's start-up and shutdown call them. Free them
// only after the last formatter is gone.
void InitMySQLFormatterLists();
void FreeMySQLFormatterLists();

class TMySqlFormatter : public TZovSqlFormatter {
 public:
  // The lists must have been built.
  TMySqlFormatter();

  static TZovSqlFormatter* Create() { return new TMySqlFormatter(); }

  String GetFunction(const String& Name, const std::vector<String>& Args) override;
  char LeftQuote() const override { return '`'; }
  char RightQuote() const override { return '`'; }

 protected:
  String GetDateDiff(const std::vector<String>& Args) const;
};

}  // namespace varnoth
