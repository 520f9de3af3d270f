#include "net/MySqlSessionZov.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/CLRClasses.h"
#include "net/CRVioTcp.h"
#include "net/CRVioTcpSSL.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlVioPipeZov.h"
#include "platform/CodePages.h"

namespace varnoth {

namespace {

constexpr Integer IO_SIZE = 4096;
constexpr Integer ScrambleLength = 8;
constexpr Integer Scramble41Length = 20;
// LOCAL INFILE blocks: BUFFER_LENGTH - 16 rounded up to a multiple of IO_SIZE.
constexpr Integer kFileBlock = (BUFFER_LENGTH - 16 + IO_SIZE - 1) / IO_SIZE * IO_SIZE;

inline Cardinal Rol(Cardinal x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// ---- SHA-1 -----------------------------------------------------------------------

TSHA1Managed::Digest TSHA1Managed::ComputeHash(const Byte* data, size_t count) {
  Cardinal h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  Cardinal w[80];
  Byte block[64];
  const UInt64 bitLen = UInt64(count) * 8;
  size_t done = 0;
  bool padded = false, lengthWritten = false;
  while (!lengthWritten) {
    size_t take = 0;
    if (done < count) {
      take = std::min<size_t>(64, count - done);
      std::memcpy(block, data + done, take);
      done += take;
    }
    if (take < 64) {
      std::memset(block + take, 0, 64 - take);
      if (!padded) {
        block[take] = 0x80;
        padded = true;
        ++take;
      }
      if (take <= 56) {
        for (int i = 0; i < 8; ++i) block[63 - i] = Byte(bitLen >> (8 * i));
        lengthWritten = true;
      }
    }
    for (int i = 0; i < 16; ++i)
      w[i] = Cardinal(block[4 * i]) << 24 | Cardinal(block[4 * i + 1]) << 16 | Cardinal(block[4 * i + 2]) << 8 |
             block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    Cardinal a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      Cardinal f, k;
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      const Cardinal t = Rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  Digest out;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = Byte(h[i] >> (24 - 8 * j));
  return out;
}

// ---- greeting and scrambles --------------------------------------------------------

TGreetingDecode DecodeGreeting(const Byte* p, size_t n, TMySqlGreeting& g) {
  TMySqlWireReader r(p, n);
  if (!r.Byte1(g.ProtocolVersion)) return TGreetingDecode::Truncated;
  if (g.ProtocolVersion != PROTOCOL_VERSION) return TGreetingDecode::WrongProtocol;
  g.ServerVersion = r.ZeroTerminated();
  UInt64 v;
  if (!r.UInt(4, v)) return TGreetingDecode::Truncated;
  g.ThreadId = Integer(Cardinal(v));
  if (r.Left() < size_t(ScrambleLength)) return TGreetingDecode::Truncated;
  std::memcpy(g.Scramble.data(), r.Here(), size_t(ScrambleLength));
  r.Skip(size_t(ScrambleLength));
  const size_t P = r.Pos();
  if (P + 2 < n) g.ServerCapabilities = Integer(p[P + 1]) | Integer(p[P + 2]) << 8;
  if (n >= P + 18) {
    g.HasStatus = true;
    g.ServerLanguage = p[P + 3];
    g.ServerStatus = Integer(p[P + 4]) | Integer(p[P + 5]) << 8;
  }
  // The second scramble part lies at P + 19 .. P + 30; only a packet that holds it all counts.
  if (n >= P + 31) {
    std::memcpy(g.Scramble.data() + ScrambleLength, p + P + 19, size_t(Scramble41Length - ScrambleLength));
    g.LongScramble = true;
  }
  return TGreetingDecode::Ok;
}

void HashPassword(const AnsiString& bytes, Cardinal& nr, Cardinal& nr2) {
  nr = 1345345333;
  nr2 = 0x12345671;
  Cardinal add = 7;
  for (char ch : bytes) {
    const Cardinal c = Byte(ch);
    if (c == ' ' || c == '\t') continue;
    nr ^= (((nr & 63) + add) * c) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += c;
  }
  nr &= 0x7FFFFFFF;
  nr2 &= 0x7FFFFFFF;
}

std::array<Byte, 8> ScrambleOld(const AnsiString& password, const Byte* scramble8) {
  Cardinal hp0, hp1, hm0, hm1;
  HashPassword(password, hp0, hp1);
  HashPassword(AnsiString(reinterpret_cast<const char*>(scramble8), size_t(ScrambleLength)), hm0, hm1);
  const Int64 maxValue = 0x3FFFFFFF;
  const double maxValueDbl = 1073741823.0;
  Int64 seed1 = Int64(hp0 ^ hm0) % maxValue;
  Int64 seed2 = Int64(hp1 ^ hm1) % maxValue;
  auto rnd = [&] {
    seed1 = (seed1 * 3 + seed2) % maxValue;
    seed2 = (seed1 + seed2 + 33) % maxValue;
    return double(seed1) / maxValueDbl;
  };
  std::array<Byte, 8> out;
  for (auto& c : out) c = Byte(Integer(rnd() * 31) + 64);
  const Byte extra = Byte(Integer(rnd() * 31));
  for (auto& c : out) c ^= extra;
  return out;
}

TSHA1Managed::Digest Scramble41(const AnsiString& password, const Byte* scramble20) {
  const auto s1 = TSHA1Managed::ComputeHash(reinterpret_cast<const Byte*>(password.data()), password.size());
  const auto s2 = TSHA1Managed::ComputeHash(s1.data(), s1.size());
  Byte buf[40];
  std::memcpy(buf, scramble20, 20);
  std::memcpy(buf + 20, s2.data(), 20);
  auto reply = TSHA1Managed::ComputeHash(buf, sizeof buf);
  for (size_t i = 0; i < reply.size(); ++i) reply[i] ^= s1[i];
  return reply;
}

// ---- session ----------------------------------------------------------------------

TMySqlSession::TMySqlSession() = default;

TMySqlSession::~TMySqlSession() = default;

std::unique_ptr<TCRVio> TMySqlSession::CreateStream(const String& unixSocket) {
  if (FIOHandler && FSSLOptions.Enabled) {
    hostInfo = host + " via " + FIOHandler->ClassName();
    return std::make_unique<TCRVioHandler>(host, port, FIOHandler, nullptr, &FSSLOptions, nullptr, FIPVersion);
  }
  switch (protocolType) {
    case MYSQL_PROTOCOL_DEFAULT:
    case MYSQL_PROTOCOL_TCP:
      hostInfo = host + " via TCP/IP";
      return std::make_unique<TCRVioTcp>(host, port, FIPVersion);
    case MYSQL_PROTOCOL_SSL:
      hostInfo = host + " via SSL";
      return std::make_unique<TCRVioTcpSSL>(host, port, FSSLOptions.Key, FSSLOptions.Cert, FSSLOptions.CA, "",
                                            FSSLOptions.Cipher, FIPVersion);
    case MYSQL_PROTOCOL_PIPE:
      hostInfo = host + " via pipes";
      return std::make_unique<TMySqlVioPipe>(host, port, unixSocket);
    default:
      return nullptr;
  }
}

void TMySqlSession::Connect(const String& aHost, const String& aUser, const String& aPasswd, const String& aDb,
                            Integer aPort, const String& unixSocket, Cardinal clientFlag) {
  String h = aHost.empty() ? host : aHost;
  const String u = aUser.empty() ? user : aUser;
  const String pw = aPasswd.empty() ? password : aPasswd;
  const String d = aDb.empty() ? database : aDb;
  Integer p = aPort != 0 ? aPort : port;
  if (p == 0) p = MYSQL_PORT;
  if (h.empty()) h = "localhost";
  serverStatus = SERVER_STATUS_AUTOCOMMIT;
  status = msReady;
  FIsClosed = false;
  host = h;
  port = p;

  std::unique_ptr<TCRVio> vio = CreateStream(unixSocket);
  if (vio) {
    net.SetVio(std::move(vio));
  } else if (!net.vio()) {
    throw EMySqlException(CONN_UNKNOW_PROTOCOL);
  }
  net.SetCompress(false);
  TCRVio* stream = net.vio();
  stream->SetTimeout(connectTimeout);
  try {
    stream->Connect();
  } catch (const EMySqlException&) {
    throw;  // the local-socket transport reports its own client errors
  } catch (const Exception&) {
    if (dynamic_cast<TCRVioHandler*>(stream)) throw;  // a handler's error passes unchanged
    throw EMySqlException(CR_CONN_HOST_ERROR, {h, 10061}, stream->LastError());
  }

  net.NewCommand();
  net.ReceiveRow();
  TMySqlGreeting g;
  switch (DecodeGreeting(net.Row().Bytes(), size_t(net.Length()), g)) {
    case TGreetingDecode::WrongProtocol:
      throw EMySqlException(CR_VERSION_ERROR, {Integer(g.ProtocolVersion), PROTOCOL_VERSION}, "");
    case TGreetingDecode::Truncated: throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
    case TGreetingDecode::Ok: break;
  }
  serverVersion = AnsiToString(g.ServerVersion);
  threadId = g.ThreadId;
  FscrambleBuff = g.Scramble;
  FLongScramble = g.LongScramble;
  serverCapabilities = g.ServerCapabilities;
  if (g.HasStatus) {
    FserverLanguage = g.ServerLanguage;
    serverStatus = g.ServerStatus;
  }
  net.Clear();

  Cardinal f = clientFlag;
  if (f & CLIENT_MULTI_STATEMENTS) f |= CLIENT_MULTI_RESULTS;
  f |= FclientFlag | CLIENT_CAPABILITIES;
  if (protocolType == MYSQL_PROTOCOL_SSL) f |= CLIENT_SSL;
  f |= CLIENT_CONNECT_WITH_DB;
  const Cardinal offered = Cardinal(serverCapabilities);
  for (Cardinal bit : {CLIENT_COMPRESS, CLIENT_PROTOCOL_41, CLIENT_SSL})
    if (!(offered & bit)) f &= ~bit;

  if (f & CLIENT_SSL) {
    // The published 32-byte request: servers that check it refuse the bare flags.
    WriteLoginHead(f);
    net.Send();
    if (auto* ssl = dynamic_cast<TCRVioTcpSSL*>(stream)) ssl->SetIsSecure(true);
    if (auto* handler = dynamic_cast<TCRVioHandler*>(stream)) handler->SetIsSecure(true);
  }
  WriteLoginHead(f);
  FclientFlag = f;
  net.WriteString(u);
  WritePasswordToken(pw);
  if (offered & CLIENT_CONNECT_WITH_DB) net.WriteString(d);
  user = u;
  password = pw;
  database = d;
  net.Send();
  Authenticate(pw);
  net.SetCompress((f & CLIENT_COMPRESS) != 0);
}

void TMySqlSession::WriteLoginHead(Cardinal flags) {
  if (flags & CLIENT_PROTOCOL_41) {
    net.WriteInt32(Integer(flags));
    net.WriteInt32(MAX_ALLOWED_PACKET);
    net.WriteByte(charset == "utf8" ? 33 : 8);
    net.Fill(0, 23);
  } else {
    net.WriteInt16(Integer(flags & 0xFFFF));
    net.WriteInt24(MAX_ALLOWED_PACKET & 0xFFFF);
  }
}

void TMySqlSession::WritePasswordToken(const String& pw) {
  const AnsiString bytes = StringToAnsi(pw);
  if (Cardinal(serverCapabilities) & CLIENT_SECURE_CONNECTION) {
    if (pw.empty()) {
      net.WriteByte(0);
    } else if (FLongScramble) {
      const auto token = Scramble41(bytes, FscrambleBuff.data());
      net.WriteByte(Byte(Scramble41Length));
      net.WriteBytes(token.data(), 0, Integer(token.size()));
    } else {
      net.Fill('x', 8);  // a 4.1.0 server: the real answer follows in Authenticate
      net.WriteByte(0);
    }
  } else {
    if (!pw.empty()) {
      const auto token = ScrambleOld(bytes, FscrambleBuff.data());
      net.WriteBytes(token.data(), 0, Integer(token.size()));
    }
    net.WriteByte(0);
  }
}

void TMySqlSession::Authenticate(const String& pw) {
  net.ReceiveRow();
  if (!(Cardinal(serverCapabilities) & CLIENT_SECURE_CONNECTION)) return;
  const AnsiString bytes = StringToAnsi(pw);
  const Byte* row = net.Row().Bytes();
  const Integer len = net.Length();
  auto sendOld = [&] {
    net.Clear();
    if (!pw.empty()) {
      const auto token = ScrambleOld(bytes, FscrambleBuff.data());
      net.WriteBytes(token.data(), 0, 8);
    }
    net.WriteByte(0);
    net.Send();
    net.ReceiveRow();
  };
  if (len == 1 && row[0] == 0xFE) {
    sendOld();
  } else if (len > 1 && row[0] == 0xFE) {
    // An authentication switch (the server wants another method than it
    // assumed): only the native method is known; its seed replaces the scramble.
    TMySqlWireReader r(row, size_t(len), 1);
    const AnsiString plugin = r.ZeroTerminated();
    if (plugin != AnsiString("mysql_native_password") || r.Left() < size_t(Scramble41Length))
      throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, {},
                            "Authentication method '" + AnsiToString(plugin) + "' is not supported");
    std::memcpy(FscrambleBuff.data(), r.Here(), size_t(Scramble41Length));
    net.Clear();
    if (!pw.empty()) {
      const auto token = Scramble41(bytes, FscrambleBuff.data());
      net.WriteBytes(token.data(), 0, Integer(token.size()));
      net.Send();
    } else {
      net.SendEmpty();
    }
    net.ReceiveRow();
  } else if (len == 24 && row[0] != 0 && row[0] != '*') {
    // 4.1.0 intermediate exchange.
    AnsiString stripped;
    for (char c : bytes)
      if (c != ' ' && c != '\t') stripped += c;
    const auto h1 = TSHA1Managed::ComputeHash(reinterpret_cast<const Byte*>(stripped.data()), stripped.size());
    Byte buf[24];
    std::memcpy(buf, row, 4);
    std::memcpy(buf + 4, h1.data(), 20);
    const auto h2 = TSHA1Managed::ComputeHash(buf, sizeof buf);
    Byte reply[20];
    for (int i = 0; i < 20; ++i) {
      FscrambleBuff[size_t(i)] = row[4 + i] ^ h2[size_t(i)];
      reply[i] = FscrambleBuff[size_t(i)] ^ h1[size_t(i)];
    }
    net.Clear();
    net.WriteBytes(reply, 0, 20);
    net.Send();
    net.ReceiveRow();
  } else if (len == 24 && row[0] == '*') {
    std::memcpy(FscrambleBuff.data(), row + 4, 20);
    sendOld();
  }
}

void TMySqlSession::Close() {
  if (FIsClosed) return;
  FIsClosed = true;
  status = msReady;
  try {
    if (net.vio()) {
      net.NewCommand();
      net.WriteByte(scQuit);
      net.Send();
    }
  } catch (const Exception&) {
  }
  net.Close();
}

std::vector<String> LocalInfileNames(const char* p, size_t n) {
  std::vector<String> names;
  auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  std::string prev2, prev1;  // the last two words, lower case
  size_t i = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '#' || (c == '-' && i + 2 < n && p[i + 1] == '-' && (p[i + 2] == ' ' || p[i + 2] == '\t'))) {
      while (i < n && p[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && p[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(p[i] == '*' && p[i + 1] == '/')) ++i;
      i += 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::string text;
      ++i;
      while (i < n) {
        if (p[i] == '\\' && c != '`' && i + 1 < n) {
          text += p[i + 1];
          i += 2;
        } else if (p[i] == c && i + 1 < n && p[i + 1] == c) {
          text += c;
          i += 2;
        } else if (p[i] == c) {
          ++i;
          break;
        } else {
          text += p[i++];
        }
      }
      if (c != '`' && prev2 == "local" && prev1 == "infile") names.push_back(AnsiToString(AnsiStringView(text.data(), text.size())));
      prev2 = std::move(prev1);
      prev1.clear();
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      std::string word;
      while (i < n && (std::isalnum(static_cast<unsigned char>(p[i])) || p[i] == '_' || p[i] == '$'))
        word += lower(p[i++]);
      prev2 = std::move(prev1);
      prev1 = std::move(word);
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) {
        prev2 = std::move(prev1);
        prev1.clear();
      }
      ++i;
    }
  }
  return names;
}

void TMySqlSession::WriteCommand(TServerCommand cmd) {
  if (status != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  FLocalFiles.clear();
  info.clear();
  affectedRows = 0;
  net.NewCommand();
  net.WriteByte(cmd);
}

void TMySqlSession::SimpleCommand(TServerCommand cmd, const void* data, Integer length, bool skipCheck) {
  if (!net.vio()) return;
  net.vio()->SetReceiveTimeout(commandTimeout);
  WriteCommand(cmd);
  if (cmd == scQuery && data && length > 0)
    FLocalFiles = LocalInfileNames(static_cast<const char*>(data), size_t(length));
  if (length > 0) net.WriteOrSendBytes(data, 0, length);
  net.Send();
  if (!skipCheck) net.ReceiveRow();
}

void TMySqlSession::SelectDb(const String& db) {
  const AnsiString name = StringToAnsi(db);
  SimpleCommand(scInitDb, name.data(), Integer(name.size()), false);
  database = db;
}

void TMySqlSession::Ping() { SimpleCommand(scPing, nullptr, 0, false); }

String TMySqlSession::Statistics() {
  SimpleCommand(scStatistics, nullptr, 0, false);
  return AnsiToString(AnsiStringView(reinterpret_cast<const char*>(net.Row().Bytes()), size_t(net.Length())));
}

void TMySqlSession::ReadQueryResult() {
  serverStatus = SERVER_STATUS_AUTOCOMMIT;
  net.ReceiveRow();
  for (;;) {
    const Int64 n = net.ReadFieldLength();
    if (n == 0) {
      fieldCount = 0;  // a statement without columns: no result follows
      affectedRows = net.ReadFieldLength();
      insertId = net.ReadFieldLength();
      if (protocol41() || (Cardinal(serverCapabilities) & CLIENT_TRANSACTIONS)) serverStatus = net.ReadUInt16();
      if (protocol41()) warningCount = net.ReadUInt16();
      info = AnsiToString(net.ReadString());
      return;
    }
    if (n == NULL_LENGTH) {
      SendFileToServer(AnsiToString(net.ReadString()));
      continue;
    }
    if (n < 0 || n > MaxFieldCount) throw EMySqlException(CR_MALFORMED_PACKET);
    fieldCount = Integer(n);
    if (net.Position() < net.Length()) extraInfo = net.ReadFieldLength();
    TMySqlResultSet helper(this, {}, protocol41() ? 7 : 5);
    fields = helper.ReadFieldsInfo(fieldCount);
    status = msGetResult;
    warningCount = 0;
    return;
  }
}

void TMySqlSession::SendFileToServer(const String& fileName) {
  net.Clear();
  // Only a file the client's own statement named; any other request is
  // refused like a file that cannot be opened.
  const auto named = std::find(FLocalFiles.begin(), FLocalFiles.end(), fileName);
  const bool allowed = named != FLocalFiles.end();
  if (allowed) FLocalFiles.erase(named);
  std::FILE* file = allowed ? std::fopen(fileName.c_str(), "rb") : nullptr;
  String failure;
  if (!allowed) {
    failure = Format("Cannot open file \"%s\". The statement did not name this file", fileName);
  } else if (!file) {
    failure = Format("Cannot open file \"%s\". %s", fileName, std::strerror(errno));
  } else {
    TBytes block(static_cast<size_t>(kFileBlock));
    for (;;) {
      const size_t got = std::fread(block.data(), 1, block.size(), file);
      if (got > 0) {
        net.WriteBytes(block.data(), 0, Integer(got));
        net.Send();
      }
      if (got < block.size()) {
        if (std::ferror(file)) failure = Format("Cannot read file \"%s\"", fileName);
        break;
      }
    }
    std::fclose(file);
  }
  net.SendEmpty();
  net.ReceiveRow();
  if (!failure.empty()) throw EFOpenError(failure);
}

void TMySqlSession::FreeQuery() {
  if (status != msReady && net.vio()) {
    try {
      if (net.Compress()) {
        do net.ReceiveRow();
        while (!(net.Length() > 0 && net.Length() <= 8 && net.Row().Data[0] == 0xFE));
      } else {
        Byte first;
        Integer len;
        do len = net.SkipRow(first);
        while (!(first == 0xFE && len <= 8));
      }
    } catch (...) {
      status = msReady;
      throw;
    }
  }
  status = msReady;
  if (FSkipPacket) {
    FSkipPacket = false;
    net.ReceiveRow();
  }
}

}  // namespace varnoth
