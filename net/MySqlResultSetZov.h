// Rows of one result, read from the session's packet layer and located in
// place: each column value is found inside the received row bytes and
// described by a bind (NULL, offset, length). Text rows of queries and
// binary rows of prepared statements. The end packet goes to the session.
#pragma once

#include "net/MyCallZov.h"
#include "net/MySqlBindZov.h"
#include "net/MySqlFramerZov.h"

namespace varnoth {

class TMySqlSession;

class TMySqlResultSet {
 public:
  // Takes the session's pending column descriptions.
  explicit TMySqlResultSet(TMySqlSession* session);
  TMySqlResultSet(TMySqlSession* session, const TMySqlFieldInfos& fields, Integer fieldCount);

  // Next row into the binds; false after the end packet. Binary rows always
  // go to the own binds, which binds then refers to; text rows need binds.
  bool Fetch(TMySqlBinds*& binds);
  // The same for row index of the packet layer's ring, nothing received.
  void ReadRow(TMySqlBinds*& binds, Integer index);
  // True for a row, false for the end packet.
  bool ReceiveRow();
  // Exactly count rows and the end packet into the ring, else error 2000.
  void ReceiveRows(Integer count);
  void SkipRows(Integer count) { ReceiveRows(count); }
  // count column descriptions in this helper's format (7 columns: 4.1).
  TMySqlFieldInfos ReadFieldsInfo(Integer count);
  void ClearBuffer();
  const Byte* GCHandleData();
  void ClearGCHandleData() { FGCHandleData = nullptr; }

  Integer FieldCount() const { return ffieldCount; }
  const TMySqlFieldInfos& Fields() const { return ffields; }
  TMySqlSession* Session() const { return fsession; }
  bool Eof() const { return feof; }
  TMySqlBinds& Binds() { return FBinds; }
  bool IsPrepared() const { return FIsPrepared; }
  void SetIsPrepared(bool value) { FIsPrepared = value; }
  // The current row's bytes and length (nullptr between rows).
  const Byte* RowBuffer() const { return frowBuffer; }
  Integer RowLength() const { return frowLength; }

 private:
  void ParseRow(const Byte* row, Integer length, TMySqlBinds*& binds);
  // The end packet: its status to the session; false.
  bool EndOfRows(const TMySqlPacket& end);

  Integer ffieldCount = 0;
  const Byte* frowBuffer = nullptr;
  Integer frowLength = 0;
  TMySqlFieldInfos ffields;
  TMySqlSession* fsession = nullptr;
  bool feof = false;
  TMySqlBinds FBinds;
  bool FIsPrepared = false;
  const Byte* FGCHandleData = nullptr;
};

}  // namespace varnoth
