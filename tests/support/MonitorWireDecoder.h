// A decoder of the outside monitor's byte stream, written from the wire
// table alone (not from the client's code), so that tests and the fuzz
// target check what actually goes out. It reads only inside the bytes it is
// given and answers NeedMore for a message that is not complete yet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct TWireParam {
  std::string Name, DataType, ParamType, Value;
  bool operator==(const TWireParam&) const = default;
};

// Every field any message type has; a type leaves the others at their defaults.
struct TWireMessage {
  int32_t Type = 0;
  int32_t ProcessId = 0;
  int32_t EventType = 0;
  std::string Description;
  std::string ExeName;  // 2
  int32_t EventID = 0;  // 4, 5
  uint32_t Time = 0;    // StartTime of 4, EndTime of 5
  int32_t ObjectID = 0;
  std::string ObjectName;
  int32_t ObjectType = 0;
  std::string ObjectTypeName;
  int32_t ParentID = 0;
  std::string ParentName;
  int32_t ParentType = 0;
  std::string ParentTypeName;
  std::string SQL;
  std::vector<TWireParam> Params;  // 4, 5
  std::vector<std::string> CallStack;
  int32_t Failed = 0;  // 5
  std::string ErrorText;
  int32_t RowsAffected = 0;
};

enum class TWireStatus { Ok, NeedMore, Bad };

class TWireReader {
 public:
  TWireReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}

  bool Int(int32_t& v) {
    uint32_t u;
    if (!UInt(u)) return false;
    v = int32_t(u);
    return true;
  }
  bool UInt(uint32_t& v) {
    if (left_ < 4) return Short();
    v = uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | uint32_t(p_[3]);
    Advance(4);
    return true;
  }
  bool Str(std::string& s) {
    int32_t n;
    if (!Int(n)) return false;
    if (n < 0) return Fail();
    if (size_t(n) > left_) return Short();
    s.assign(reinterpret_cast<const char*>(p_), size_t(n));
    Advance(size_t(n));
    return true;
  }
  // A count of entries that each take at least minBytes: checked against
  // what is left before anything is allocated for them.
  bool Count(int32_t& n, size_t minBytes) {
    if (!Int(n)) return false;
    if (n < 0) return Fail();
    if (size_t(n) * minBytes > left_) return Short();
    return true;
  }
  size_t Consumed() const { return used_; }
  TWireStatus Status() const { return bad_ ? TWireStatus::Bad : TWireStatus::NeedMore; }

 private:
  bool Short() { return false; }
  bool Fail() {
    bad_ = true;
    return false;
  }
  void Advance(size_t n) {
    p_ += n;
    left_ -= n;
    used_ += n;
  }
  const uint8_t* p_;
  size_t left_;
  size_t used_ = 0;
  bool bad_ = false;
};

inline bool ReadWireParams(TWireReader& r, std::vector<TWireParam>& params) {
  int32_t n;
  if (!r.Count(n, 16)) return false;
  params.resize(size_t(n));
  for (TWireParam& p : params)
    if (!r.Str(p.Name) || !r.Str(p.DataType) || !r.Str(p.ParamType) || !r.Str(p.Value)) return false;
  return true;
}

// One message from the start of data; on Ok, consumed is its length.
inline TWireStatus DecodeWireMessage(const uint8_t* data, size_t size, TWireMessage& m, size_t& consumed) {
  TWireReader r(data, size);
  m = TWireMessage{};
  bool ok = r.Int(m.Type);
  if (ok) {
    switch (m.Type) {
      case 6:
        break;
      case 1:
      case 2:
        ok = r.Int(m.ProcessId) && r.Int(m.EventType) && r.Str(m.Description) && (m.Type == 1 || r.Str(m.ExeName));
        break;
      case 4: {
        int32_t n = 0;
        ok = r.Int(m.ProcessId) && r.Int(m.EventType) && r.Str(m.Description) && r.Int(m.EventID) && r.UInt(m.Time) &&
             r.Int(m.ObjectID) && r.Str(m.ObjectName) && r.Int(m.ObjectType) && r.Str(m.ObjectTypeName) &&
             r.Int(m.ParentID) && r.Str(m.ParentName) && r.Int(m.ParentType) && r.Str(m.ParentTypeName) &&
             r.Str(m.SQL) && ReadWireParams(r, m.Params) && r.Count(n, 4);
        if (ok) {
          m.CallStack.resize(size_t(n));
          for (std::string& entry : m.CallStack) ok = ok && r.Str(entry);
        }
        break;
      }
      case 5:
        ok = r.Int(m.ProcessId) && r.Int(m.EventType) && r.Str(m.Description) && r.Int(m.EventID) && r.UInt(m.Time) &&
             r.Int(m.Failed) && r.Str(m.ErrorText) && ReadWireParams(r, m.Params) && r.Int(m.RowsAffected);
        break;
      default:
        return TWireStatus::Bad;
    }
  }
  if (!ok) return r.Status();
  consumed = r.Consumed();
  return TWireStatus::Ok;
}

// Every complete message of a byte stream; `rest` is where an incomplete
// tail starts. False on bytes that are no message.
inline bool DecodeWireStream(const std::vector<uint8_t>& bytes, std::vector<TWireMessage>& out, size_t& rest) {
  rest = 0;
  while (rest < bytes.size()) {
    TWireMessage m;
    size_t n = 0;
    const TWireStatus st = DecodeWireMessage(bytes.data() + rest, bytes.size() - rest, m, n);
    if (st == TWireStatus::Bad) return false;
    if (st == TWireStatus::NeedMore) break;
    out.push_back(std::move(m));
    rest += n;
  }
  return true;
}

}  // namespace test
