// A thin provider connection and command over the direct MySQL API, for the
// tests that run generated statements on the private server: "?" markers
// are bound by prepared statements from the command's parameters, and the
// session adds ANSI_QUOTES to sql_mode so the base dialect's double quotes
// name identifiers. Results come back as text rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "provider/CRAccess.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

// A value as the server writes it as text; nothing for NULL.
using TTextValue = std::optional<std::string>;
using TTextRow = std::vector<TTextValue>;

class TPassThroughConnection : public TCRConnection {
 public:
  // Opens a session on the private server (raises on failure).
  void Open(const testing::TestDbConfig& Config);
  void Disconnect() override;
  void Ping() override;
  void AssignConnect(TCRConnection* Source) override { (void)Source; }
  void CheckIsValid() override {}
  String GetServerVersion() override;
  String GetServerVersionFull() override { return GetServerVersion(); }
  String GetClientVersion() override;
  TCRCommandClass GetCommandClass() const override;
  TCRRecordSetClass GetRecordSetClass() const override { return nullptr; }
  TCRTransactionClass GetTransactionClass() const override;
  TCRLoaderClass GetLoaderClass() const override { return nullptr; }
  TCRMetaDataClass GetMetaDataClass() const override { return nullptr; }

  // Runs SQL without parameters and answers its rows (empty for a statement
  // without a result); raises with the server's message on an error.
  std::vector<TTextRow> Query(const String& SQL);
  void* Handle() const { return FHandle; }

 private:
  void* FHandle = nullptr;
};

class TPassThroughCommand : public TCRCommand {
 public:
  bool GetPrepared() override { return FPrepared; }
  void Prepare() override;
  void Unprepare() override;
  // Sends FSQL, binding FParams in order to its "?" markers when it has any.
  void Execute() override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState Value) override { FCursorState = Value; }
  void CreateProcCall(const String&, bool, bool) override {}
  TSQLParserClass GetParserClass() const override { return &TSQLParser::Create; }

  // The rows of the last execution, and the rows it changed.
  const std::vector<TTextRow>& Rows() const { return FRows; }
  Int64 RowsAffected() const { return FRowsAffected; }

 private:
  TPassThroughConnection* Connection() const;
  bool FPrepared = false;
  TCursorState FCursorState = csInactive;
  std::vector<TTextRow> FRows;
  Int64 FRowsAffected = 0;
};

}  // namespace varnoth::test
