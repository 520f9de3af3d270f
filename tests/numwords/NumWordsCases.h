// Table helpers shared by the number-to-words tests: rows of number -> words
// and of money -> words, checked against one driver, and the check that a call
// raises a given exception class with a given message.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <span>
#include <string>

#include "numwords/NumW.h"

namespace varnoth::testing {

struct NumberCase {
  Integer Number;
  const char* Words;
};

struct MoneyCase {
  Integer Major;
  Integer Minor;
  bool EuroMode;
  const char* Words;
};

inline void ExpectNumbers(const TNumWordsLangDriver& driver, std::span<const NumberCase> cases,
                          TGender gender = genMale) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Number);
    try {
      EXPECT_EQ(row.Words, driver.NumberInWords(row.Number, gender));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.ClassName() << ": " << e.Message();
    }
  }
}

inline void ExpectMoney(const TNumWordsLangDriver& driver, std::span<const MoneyCase> cases) {
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.Major) + ", " + std::to_string(row.Minor) + (row.EuroMode ? ", euro" : ""));
    try {
      EXPECT_EQ(row.Words, driver.IMoneyInWords(row.Major, row.Minor, row.EuroMode));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.ClassName() << ": " << e.Message();
    }
  }
}

// `className` is the exact class: "Exception" for the plain one.
inline void ExpectRaises(const std::function<void()>& call, const char* className, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << className << ": " << message;
  } catch (const Exception& e) {
    EXPECT_STREQ(className, e.ClassName());
    EXPECT_EQ(message, e.Message());
  }
}

}  // namespace varnoth::testing
