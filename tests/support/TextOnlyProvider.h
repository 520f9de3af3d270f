// A command that parses but never runs, and a record set of 32-bit integer
// fields named by the caller, for fuzz targets and benchmarks that work on
// SQL texts without a server.
#pragma once

#include <string>
#include <vector>

#include "provider/CRAccess.h"
#include "tests/support/FieldSpecs.h"

namespace varnoth::test {

class TTextOnlyCommand : public TCRCommand {
 public:
  bool GetPrepared() override { return false; }
  void Execute() override {}
  TCursorState GetCursorState() override { return csInactive; }
  void SetCursorState(TCursorState) override {}
  void CreateProcCall(const String&, bool, bool) override {}
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }
};

// Opening only lays out the record; rows are appended by the caller.
class TTextOnlyRecordSet : public TCRRecordSet {
 public:
  void CreateCommand() override { SetCommand(new TTextOnlyCommand()); }
  std::vector<std::string> FieldNames;

 protected:
  void CreateFieldDescs() override {
    for (const std::string& name : FieldNames)
      AddFieldDesc(*this, {.Name = name.c_str(), .DataType = dtInt32})->SetActualName(name);
  }
  void InternalOpen(bool DisableInitFields) override {
    if (!DisableInitFields) InitFields();
  }
};

}  // namespace varnoth::test
