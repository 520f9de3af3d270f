// Small readers for the dataset tests that walk a cursor or expect an error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/DB.h"

namespace varnoth::test {

using Ids = std::vector<std::string>;

// ID of every visible record in order ("null" for a Null key); ends on Eof.
inline Ids VisibleIds(TDataSet& ds) {
  Ids out;
  ds.First();
  while (!ds.Eof()) {
    TField* id = ds.FieldByName("ID");
    out.push_back(id->IsNull() ? "null" : id->AsString());
    ds.Next();
  }
  return out;
}

// The message of the library exception f raises, or "no error".
inline std::string ErrorMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

}  // namespace varnoth::test
