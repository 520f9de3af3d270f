// The dataset's side of the statement generator, for tests: record buffers
// and SQL texts set by the test, and the names of the dataset's parameters.
#pragma once

#include <set>

#include "provider/DASQLGenerator.h"

namespace varnoth::test {

class TTestGeneratorService : public TSQLGeneratorService {
 public:
  void* GetOldRecBuf() override { return OldRecBuf; }
  void* GetNewRecBuf() override { return NewRecBuf; }
  bool ParamExists(const String& ParamName) override { return ParamNames.count(ParamName) > 0; }
  String BaseSQL() override { return Base; }
  String FinalSQL() override { return Final; }
  String FilterSQL() override { return Filter; }

  static TSQLGeneratorService* Create() { return new TTestGeneratorService(); }

  void* OldRecBuf = nullptr;
  void* NewRecBuf = nullptr;
  std::set<String> ParamNames;
  String Base;
  String Final;
  String Filter;
};

}  // namespace varnoth::test
