// Random monitor messages (any bytes in the strings, many parameters and
// call-stack entries, any integers) packed through the socket writer's
// buffer into memory, then read back by the independent decoder: every
// message comes back whole, with the same fields, and the stream has no
// byte more or less.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "components/TesmerinMessages.h"
#include "platform/CodePages.h"
#include "tests/support/MonitorWireDecoder.h"

namespace {

using namespace varnoth;

// Stands in for the socket: each chunk the packer flushes is appended to Bytes in order, so after
// all messages are written Bytes holds the whole stream as the peer would receive it. Returning
// Count tells the packer the chunk went out whole.
class TMemoryPacker : public TSocketMessagePacker {
 public:
  std::vector<uint8_t> Bytes;

 protected:
  Integer WriteOut(const Byte* Data, Integer Count) override {
    if (Count <= 0 || Count > MAX_BUF_SIZE) std::abort();  // a write never exceeds the buffer's cap
    Bytes.insert(Bytes.end(), Data, Data + Count);
    return Count;
  }
};

// Aborts rather than returning, so libFuzzer records the input that broke the round trip.
void Check(bool ok) {
  if (!ok) std::abort();
}

// What a string must look like on the wire: itself when it is UTF-8; else
// valid UTF-8 with replacement characters where it was not.
void CheckString(const std::string& sent, const std::string& got) {
  const bool valid = WideToUTF8(UTF8ToWide(sent)) == sent;
  if (valid) {
    Check(got == sent);
  } else {
    // Invalid input is not compared byte for byte: the received text must itself round-trip
    // unchanged and hold at least one replacement character (EF BF BD in UTF-8), leaving its exact
    // positions to the writer.
    Check(WideToUTF8(UTF8ToWide(got)) == got);
    Check(got.find("\xEF\xBF\xBD") != std::string::npos);
  }
}

// Parameters are matched by position; the count check comes first so got[i] is in range for every
// i.
void CheckParams(const TMsgSQLParams& sent, const std::vector<test::TWireParam>& got) {
  Check(sent.size() == got.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    CheckString(sent[i].Name, got[i].Name);
    CheckString(sent[i].DataType, got[i].DataType);
    CheckString(sent[i].ParamType, got[i].ParamType);
    CheckString(sent[i].Value, got[i].Value);
  }
}

// Builds up to 40 parameters; with values of up to 4096 bytes each, one message can carry far more
// text than its other fields.
TMsgSQLParams Params(FuzzedDataProvider& in) {
  TMsgSQLParams params(in.ConsumeIntegralInRange<size_t>(0, 40));
  for (TMsgSQLParam& p : params) {
    p.Name = in.ConsumeRandomLengthString(64);
    p.DataType = in.ConsumeRandomLengthString(32);
    p.ParamType = in.ConsumeRandomLengthString(16);
    p.Value = in.ConsumeRandomLengthString(4096);
  }
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::unique_ptr<TMonitorMessage>> sent;
  TMemoryPacker packer;
  // At most 64 messages per input. Each is packed before the next is built, so the bytes follow
  // the order of sent, and the decoded list is compared against it index by index.
  while (in.remaining_bytes() > 0 && sent.size() < 64) {
    std::unique_ptr<TMonitorMessage> msg;
    // Values 0 to 3 pick the kind; 3 falls to the default, an end message.
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        auto m = std::make_unique<TEventMessage>();
        m->EventType = in.ConsumeIntegral<Integer>();
        m->Description = in.ConsumeRandomLengthString(256);
        msg = std::move(m);
        break;
      }
      case 1: {
        auto m = std::make_unique<TStartupMessage>();
        m->Description = in.ConsumeRandomLengthString(256);
        m->ExeName = in.ConsumeRandomLengthString(256);
        msg = std::move(m);
        break;
      }
      case 2: {
        auto m = std::make_unique<TEventStartMessage>();
        m->EventType = in.ConsumeIntegral<Integer>();
        m->EventID = in.ConsumeIntegral<Integer>();
        m->StartTime = in.ConsumeIntegral<Cardinal>();
        m->ObjectID = in.ConsumeIntegral<Integer>();
        m->ObjectName = in.ConsumeRandomLengthString(64);
        m->ObjectType = in.ConsumeIntegral<Integer>();
        m->ObjectTypeName = in.ConsumeRandomLengthString(64);
        m->ParentID = in.ConsumeIntegral<Integer>();
        m->ParentName = in.ConsumeRandomLengthString(64);
        m->ParentType = in.ConsumeIntegral<Integer>();
        m->ParentTypeName = in.ConsumeRandomLengthString(64);
        // Long statements cross the buffer's cap.
        m->SQL = in.ConsumeRandomLengthString(in.ConsumeBool() ? 100000 : 512);
        m->Params = Params(in);
        m->CallStack.resize(in.ConsumeIntegralInRange<size_t>(0, 20));
        for (String& entry : m->CallStack) entry = in.ConsumeRandomLengthString(64);
        msg = std::move(m);
        break;
      }
      default: {
        auto m = std::make_unique<TEventEndMessage>();
        m->EventType = in.ConsumeIntegral<Integer>();
        m->EventID = in.ConsumeIntegral<Integer>();
        m->EndTime = in.ConsumeIntegral<Cardinal>();
        m->Failed = in.ConsumeBool() ? 1 : 0;
        m->ErrorText = in.ConsumeRandomLengthString(256);
        m->Params = Params(in);
        m->RowsAffected = in.ConsumeIntegral<Integer>();
        msg = std::move(m);
        break;
      }
    }
    // Taken last and for every kind. The provider hands out bytes in call order, so moving any
    // Consume call changes which messages every saved input turns into.
    msg->ProcessId = in.ConsumeIntegral<Integer>();
    packer.WriteMessage(*msg);
    sent.push_back(std::move(msg));
  }

  std::vector<test::TWireMessage> got;
  size_t rest = 0;
  // The decoder must accept the whole stream and report the packed length as its count, so no
  // message was cut short or padded at a flush.
  Check(test::DecodeWireStream(packer.Bytes, got, rest));
  Check(rest == packer.Bytes.size());
  Check(got.size() == sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    const TMonitorMessage& s = *sent[i];
    const test::TWireMessage& g = got[i];
    Check(g.Type == s.MessageType && g.ProcessId == s.ProcessId);
    // Event type and description are compared for every kind through this view; the dynamic_cast
    // branches below add the fields that only a startup, start or end message carries.
    const auto& ev = static_cast<const TEventMessage&>(s);
    Check(g.EventType == ev.EventType);
    CheckString(ev.Description, g.Description);
    if (const auto* st = dynamic_cast<const TStartupMessage*>(&s)) CheckString(st->ExeName, g.ExeName);
    if (const auto* st = dynamic_cast<const TEventStartMessage*>(&s)) {
      // The decoder keeps one Time field: it holds StartTime for a start message here and EndTime
      // for an end message below.
      Check(g.EventID == st->EventID && g.Time == st->StartTime && g.ObjectID == st->ObjectID &&
            g.ObjectType == st->ObjectType && g.ParentID == st->ParentID && g.ParentType == st->ParentType);
      CheckString(st->ObjectName, g.ObjectName);
      CheckString(st->ObjectTypeName, g.ObjectTypeName);
      CheckString(st->ParentName, g.ParentName);
      CheckString(st->ParentTypeName, g.ParentTypeName);
      CheckString(st->SQL, g.SQL);
      CheckParams(st->Params, g.Params);
      Check(g.CallStack.size() == st->CallStack.size());
      for (size_t k = 0; k < g.CallStack.size(); ++k) CheckString(st->CallStack[k], g.CallStack[k]);
    }
    if (const auto* en = dynamic_cast<const TEventEndMessage*>(&s)) {
      Check(g.EventID == en->EventID && g.Time == en->EndTime && g.Failed == en->Failed &&
            g.RowsAffected == en->RowsAffected);
      CheckString(en->ErrorText, g.ErrorText);
      CheckParams(en->Params, g.Params);
    }
  }
  return 0;
}
