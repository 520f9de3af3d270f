#include "net/MySqlSessionZov.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/CLRClasses.h"
#include "net/CRVioHttp.h"
#include "net/CRVioTcp.h"
#include "net/CRVioTcpSSL.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlVioPipeZov.h"
#include "platform/CodePages.h"

namespace varnoth {

namespace {

constexpr Integer IO_SIZE = 4096;
constexpr size_t Scramble41Length = 20;
// LOCAL INFILE blocks: BUFFER_LENGTH - 16 rounded up to a multiple of IO_SIZE.
constexpr Integer kFileBlock = (BUFFER_LENGTH - 16 + IO_SIZE - 1) / IO_SIZE * IO_SIZE;

}  // namespace

// ---- session ----------------------------------------------------------------------

TMySqlSession::TMySqlSession() = default;

TMySqlSession::~TMySqlSession() = default;

std::unique_ptr<TCRVio> TMySqlSession::CreateStream(const String& unixSocket) {
  if (FIOHandler && FSSLOptions && FSSLOptions->Enabled) {
    hostInfo = host + " via " + FIOHandler->ClassName();
    return std::make_unique<TCRVioHandler>(host, port, FIOHandler, FHttpOptions, FSSLOptions, nullptr, FIPVersion);
  }
  if (FHttpOptions && FHttpOptions->Enabled) {
    hostInfo = host + " via HTTP";
    return std::make_unique<TCRVioHttp>(FIOHandler, FHttpOptions, FSSLOptions, host, port, FIPVersion);
  }
  static const TSSLOptions kNoSSL;
  const TSSLOptions& ssl = FSSLOptions ? *FSSLOptions : kNoSSL;
  switch (protocolType) {
    case MYSQL_PROTOCOL_DEFAULT:
    case MYSQL_PROTOCOL_TCP:
      hostInfo = host + " via TCP/IP";
      return std::make_unique<TCRVioTcp>(host, port, FIPVersion);
    case MYSQL_PROTOCOL_SSL: {
      hostInfo = host + " via SSL";
      const TSslFiles f = sslFiles.Given ? sslFiles : TSslFiles{true, ssl.Key, ssl.Cert, ssl.CA, "", ssl.Cipher};
      auto vio = std::make_unique<TCRVioTcpSSL>(host, port, f.Key, f.Cert, f.CA, f.CAPath, f.Cipher, FIPVersion);
      vio->SetVerify(svWhenCAGiven);
      return vio;
    }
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
  // The tunnel cannot switch to TLS: over a plain http URL a session asked
  // for TLS would travel in clear, so it does not even open.
  if (auto* tunnel = dynamic_cast<TCRVioHttp*>(vio.get());
      tunnel && protocolType == MYSQL_PROTOCOL_SSL && !tunnel->Encrypted())
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, {}, "The HTTP tunnel encrypts only over an https URL");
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
  net.SetUtf8Text(Utf8Mode());
  const TMySqlPacket greeting = net.ReceiveRow();
  TMySqlGreeting g;
  switch (DecodeGreeting(greeting.Data, greeting.Size, g)) {
    case TMySqlDecode::Refused:
      throw EMySqlException(CR_VERSION_ERROR, {Integer(g.ProtocolVersion), PROTOCOL_VERSION}, "");
    case TMySqlDecode::Ok: break;
    default: throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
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
  // Over the tunnel the URL's https is the encryption: the stream cannot switch to TLS.
  const bool tlsAsked = protocolType == MYSQL_PROTOCOL_SSL && !dynamic_cast<TCRVioHttp*>(stream);
  if (tlsAsked) f |= CLIENT_SSL;
  f |= CLIENT_CONNECT_WITH_DB;
  const Cardinal offered = Cardinal(serverCapabilities);
  // The greeting is not authenticated: anyone on the path can clear its TLS
  // bit. A session asked for TLS stops here rather than log in and work in
  // clear; the stream goes too, so not even a close's quit follows.
  if (tlsAsked && !(offered & CLIENT_SSL)) {
    net.Close();
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, {}, "The server does not offer TLS");
  }
  for (Cardinal bit : {CLIENT_COMPRESS, CLIENT_PROTOCOL_41, CLIENT_SSL})
    if (!(offered & bit)) f &= ~bit;

  if (f & CLIENT_SSL) {
    // Bytes that came before the switch would pass for part of the secured
    // reply: a server that sent more than its greeting is not trusted.
    if (!net.Idle()) throw EMySqlException(CR_SSL_CONNECTION_ERROR);
    // The published 32-byte request: servers that check it refuse the bare flags.
    WriteLoginHead(net.Out(), f, CharsetNumber());
    net.Send();
    if (auto* ssl = dynamic_cast<TCRVioTcpSSL*>(stream)) {
      try {
        ssl->SetIsSecure(true);
      } catch (const EAssertionFailed&) {
        throw;
      } catch (const Exception& e) {
        throw EMySqlException(CR_SSL_CONNECTION_ERROR, {}, e.Message());
      }
    }
    if (auto* handler = dynamic_cast<TCRVioHandler*>(stream)) handler->SetIsSecure(true);
  }
  TMySqlLogin login;
  login.Flags = f;
  login.Charset = CharsetNumber();
  login.User = WireText(u);
  login.Password = WireText(pw);
  login.Database = WireText(d);
  login.WithDatabase = (offered & CLIENT_CONNECT_WITH_DB) != 0;
  login.ServerCapabilities = offered;
  login.LongScramble = FLongScramble;
  login.Scramble = FscrambleBuff.data();
  WriteHandshakeResponse(net.Out(), login);
  FclientFlag = f;
  user = u;
  password = pw;
  database = d;
  net.Send();
  Authenticate(pw);
  // The server takes the character set the handshake named.
  clientCharset = CollationCharsetName(CharsetNumber());
  net.SetCompress((f & CLIENT_COMPRESS) != 0);
}

void TMySqlSession::TakeOkStatus(const TMySqlPacket& packet) {
  if (packet.Size == 0 || packet.Data[0] != 0) return;
  const bool withStatus = protocol41() || (Cardinal(serverCapabilities) & CLIENT_TRANSACTIONS);
  TMySqlOk ok;
  if (DecodeOk(packet.Data, packet.Size, withStatus, protocol41(), ok) != TMySqlDecode::Ok) return;
  if (ok.HasStatus) serverStatus = ok.ServerStatus;
  if (ok.HasWarnings) warningCount = ok.WarningCount;
}

void TMySqlSession::Authenticate(const String& pw) {
  TMySqlPacket answer = net.ReceiveRow();
  if (!(Cardinal(serverCapabilities) & CLIENT_SECURE_CONNECTION)) {
    TakeOkStatus(answer);
    return;
  }
  const AnsiString bytes = WireText(pw);
  TMySqlPacket last = answer;
  auto sendOld = [&] {
    net.Clear();
    if (!pw.empty()) {
      const auto token = ScrambleOld(bytes, FscrambleBuff.data());
      net.Out().WriteBytes(token.data(), token.size());
    }
    net.Out().WriteByte(0);
    net.Send();
    last = net.ReceiveRow();
  };
  switch (ClassifyAuthReply(answer.Data, answer.Size)) {
    case TMySqlAuthStep::OldScramble: sendOld(); break;
    case TMySqlAuthStep::Switch: {
      // The server wants another method than it assumed: only the native
      // method is known; its seed replaces the scramble.
      TMySqlAuthSwitch request;
      DecodeAuthSwitch(answer.Data, answer.Size, request);
      if (request.Plugin != AnsiString("mysql_native_password") || request.SeedSize < Scramble41Length)
        throw EMySqlException(CR_SERVER_HANDSHAKE_ERR, {},
                              "Authentication method '" + AnsiToString(request.Plugin) + "' is not supported");
      std::memcpy(FscrambleBuff.data(), request.Seed, Scramble41Length);
      net.Clear();
      if (!pw.empty()) {
        const auto token = Scramble41(bytes, FscrambleBuff.data());
        net.Out().WriteBytes(token.data(), token.size());
        net.Send();
      } else {
        net.SendEmpty();
      }
      last = net.ReceiveRow();
      break;
    }
    case TMySqlAuthStep::Exchange410: {
      const auto reply = Exchange410(bytes, answer.Data, FscrambleBuff.data());
      net.Clear();
      net.Out().WriteBytes(reply.data(), reply.size());
      net.Send();
      last = net.ReceiveRow();
      break;
    }
    case TMySqlAuthStep::NewScramble410:
      std::memcpy(FscrambleBuff.data(), answer.Data + 4, 20);
      sendOld();
      break;
    case TMySqlAuthStep::Done: break;
  }
  TakeOkStatus(last);
}

void TMySqlSession::Close() {
  if (FIsClosed) return;
  FIsClosed = true;
  status = msReady;
  try {
    if (net.vio()) {
      net.NewCommand();
      net.Out().WriteByte(scQuit);
      net.Send();
    }
  } catch (const Exception&) {
  }
  net.Close();
}

namespace {

enum class TQueryToken { Word, Quoted, Other, StatementEnd };

// A token as a view into the query text: a bare word as written, a quoted
// text's body with its escapes still in it (Quote says which quote), or the
// one other character. The text is scanned before every statement, so no
// token is copied unless a caller needs its unescaped value.
struct TQueryTok {
  TQueryToken kind = TQueryToken::Other;
  std::string_view text;
  char quote = 0;  // 0 for a bare word or another character
};

char LowerAscii(char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// The value of a token: a quoted body unescaped as the server reads it.
void AppendValue(const TQueryTok& t, std::string& out) {
  if (!t.quote) {
    out.append(t.text);
    return;
  }
  const std::string_view s = t.text;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && t.quote != '`' && i + 1 < s.size()) ++i;
    else if (s[i] == t.quote && i + 1 < s.size() && s[i + 1] == t.quote) ++i;
    out += s[i];
  }
}

// Whether a word token is `lower` (lower case): bare words compare without
// case, back-quoted names as written.
bool IsWord(const TQueryTok& t, std::string_view lower) {
  if (t.kind != TQueryToken::Word) return false;
  if (t.quote) {
    if (t.text.find('`') != std::string_view::npos) {
      std::string value;
      AppendValue(t, value);
      return value == lower;
    }
    return t.text == lower;
  }
  if (t.text.size() != lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i)
    if (LowerAscii(t.text[i]) != lower[i]) return false;
  return true;
}

// The first position from `from` before `to` holding b, else `to`.
inline size_t FindByte(const char* p, size_t from, size_t to, char b) {
  if (from >= to) return to;
  const void* at = std::memchr(p + from, b, to - from);
  return at ? size_t(static_cast<const char*>(at) - p) : to;
}

// Cuts a query text into words, quoted texts and other characters, skipping
// comments; the contents of executable comments ("/*!", "/*M!") are read,
// since the server runs them.
template <class OnToken>
void ScanQueryTokens(const char* p, size_t n, OnToken onToken) {
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  bool inExecutable = false;
  size_t i = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '#' || (c == '-' && i + 2 < n && p[i + 1] == '-' && (p[i + 2] == ' ' || p[i + 2] == '\t'))) {
      while (i < n && p[i] != '\n') ++i;
    } else if (c == '/' && i + 2 < n && p[i + 1] == '*' &&
               (p[i + 2] == '!' || (p[i + 2] == 'M' && i + 3 < n && p[i + 3] == '!'))) {
      i += p[i + 2] == '!' ? 3 : 4;
      while (i < n && p[i] >= '0' && p[i] <= '9') ++i;  // the version
      inExecutable = true;
    } else if (c == '*' && inExecutable && i + 1 < n && p[i + 1] == '/') {
      i += 2;
      inExecutable = false;
    } else if (c == '/' && i + 1 < n && p[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(p[i] == '*' && p[i + 1] == '/')) ++i;
      i += 2;
    } else if (c == '\'' || c == '"' || c == '`') {
      const size_t body = ++i;
      size_t end = n;
      // Straight to the next quote or backslash: every other byte only steps
      // on. The quote found stays ahead until passed, so escapes before it
      // do not search again.
      size_t quote = 0;
      while (i < n) {
        if (quote < i) quote = FindByte(p, i, n, c);
        i = c == '`' ? quote : FindByte(p, i, quote, '\\');
        if (i >= n) break;
        if (p[i] == '\\' && c != '`' && i + 1 < n) {
          i += 2;
        } else if (p[i] == c && i + 1 < n && p[i + 1] == c) {
          i += 2;
        } else if (p[i] == c) {
          end = i++;
          break;
        } else {
          ++i;
        }
      }
      if (end == n) end = i;
      // A back-quoted name is a word, never a file name.
      onToken(TQueryTok{c == '`' ? TQueryToken::Word : TQueryToken::Quoted, std::string_view(p + body, end - body), c});
    } else if (isWordChar(c)) {
      const size_t start = i;
      while (i < n && isWordChar(p[i])) ++i;
      onToken(TQueryTok{TQueryToken::Word, std::string_view(p + start, i - start), 0});
    } else {
      if (!isSpace(c)) onToken(TQueryTok{c == ';' ? TQueryToken::StatementEnd : TQueryToken::Other, std::string_view(p + i, 1), 0});
      ++i;
    }
  }
}

}  // namespace

namespace {

// One assignment of a SET statement, as its first tokens: the character set
// it gives the session's client side, if it is one of NAMES x, CHARACTER SET
// x, CHARSET x or [SESSION | LOCAL | @@session. | @@] character_set_client = x.
// A GLOBAL or SESSION word carries on to the assignments after it.
class TSetItem {
 public:
  static constexpr size_t kMaxTokens = 8;  // longer heads switch nothing

  void Add(const TQueryTok& token) {
    if (FCount < kMaxTokens) FTokens[FCount] = token;
    ++FCount;
  }
  void Clear() { FCount = 0; }

  // The character set, lower case, or false.
  bool Charset(bool& global, std::string& name) const {
    const size_t n = std::min(FCount, kMaxTokens);
    size_t i = 0;
    auto word = [&](std::string_view w) { return i < n && IsWord(FTokens[i], w); };
    auto other = [&](char c) { return i < n && FTokens[i].kind == TQueryToken::Other && FTokens[i].text[0] == c; };
    auto value = [&] {
      if (i >= n || (FTokens[i].kind != TQueryToken::Word && FTokens[i].kind != TQueryToken::Quoted)) return false;
      name.clear();
      AppendValue(FTokens[i], name);
      for (char& ch : name) ch = LowerAscii(ch);
      return true;
    };
    if (word("global")) global = true, ++i;
    else if (word("session") || word("local")) global = false, ++i;
    // These have no global form: a scope before them does not apply.
    if (word("names") || word("charset")) return ++i, value();
    if (word("character")) {
      ++i;
      return word("set") && (++i, value());
    }
    bool itemGlobal = global;
    if (other('@')) {
      ++i;
      if (!other('@')) return false;  // a user variable
      ++i;
      itemGlobal = false;
      if (word("global") || word("session") || word("local")) {
        itemGlobal = word("global");
        ++i;
        if (!other('.')) return false;
        ++i;
      }
    }
    if (!word("character_set_client")) return false;
    ++i;
    if (other(':')) ++i;
    if (!other('=')) return false;
    ++i;
    return !itemGlobal && value();
  }

 private:
  TQueryTok FTokens[kMaxTokens];
  size_t FCount = 0;
};

}  // namespace

TMySqlQueryFacts ScanQueryText(const char* p, size_t n) {
  TMySqlQueryFacts facts;
  // The last two tokens; a quoted file name follows LOCAL INFILE.
  TQueryTok prev2, prev1;
  Integer statement = 0;
  // A SET statement's assignments are cut at its top-level commas.
  bool statementStart = true, inSet = false, global = false;
  Integer depth = 0;
  TSetItem item;
  auto endItem = [&] {
    std::string name;
    if (inSet && item.Charset(global, name))
      facts.charsets.push_back({statement, AnsiToString(AnsiStringView(name.data(), name.size()))});
    item.Clear();
  };
  ScanQueryTokens(p, n, [&](const TQueryTok& token) {
    const TQueryToken kind = token.kind;
    if (kind == TQueryToken::Quoted && IsWord(prev2, "local") && IsWord(prev1, "infile")) {
      std::string name;
      AppendValue(token, name);
      facts.localFiles.push_back(AnsiToString(AnsiStringView(name.data(), name.size())));
    }
    prev2 = prev1;
    prev1 = token;

    if (kind == TQueryToken::StatementEnd) {
      endItem();
      ++statement;
      statementStart = true;
      inSet = false;
      return;
    }
    if (statementStart) {
      statementStart = false;
      inSet = IsWord(token, "set");
      global = false;
      depth = 0;
      return;
    }
    if (!inSet) return;
    const char first = token.text.empty() ? '\0' : token.text[0];
    if (kind == TQueryToken::Other && (first == '(' || first == ')')) depth += first == '(' ? 1 : -1;
    if (kind == TQueryToken::Other && first == ',' && depth == 0)
      endItem();
    else
      item.Add(token);
  });
  endItem();
  return facts;
}

std::vector<String> LocalInfileNames(const char* p, size_t n) { return ScanQueryText(p, n).localFiles; }

String CollationCharsetName(Integer id) {
  // Ids 1-99 one by one, the Unicode collations by their ranges (ids below
  // 256: the one byte a greeting or a handshake carries).
  static constexpr const char* kFirst[100] = {
      nullptr,    "big5",     "latin2",  "dec8",    "cp850",   "latin1",   "hp8",      "koi8r",    "latin1",
      "latin2",   "swe7",     "ascii",   "ujis",    "sjis",    "cp1251",   "latin1",   "hebrew",   nullptr,
      "tis620",   "euckr",    "latin7",  "latin2",  "koi8u",   "cp1251",   "gb2312",   "greek",    "cp1250",
      "latin2",   "gbk",      "cp1257",  "latin5",  "latin1",  "armscii8", "utf8mb3",  "cp1250",   "ucs2",
      "cp866",    "keybcs2",  "macce",   "macroman", "cp852",  "latin7",   "latin7",   "macce",    "cp1250",
      "utf8mb4",  "utf8mb4",  "latin1",  "latin1",  "latin1",  "cp1251",   "cp1251",   "cp1251",   "macroman",
      "utf16",    "utf16",    "utf16le", "cp1256",  "cp1257",  "cp1257",   "utf32",    "utf32",    "utf16le",
      "binary",   "armscii8", "ascii",   "cp1250",  "cp1256",  "cp866",    "dec8",     "greek",    "hebrew",
      "hp8",      "keybcs2",  "koi8r",   "koi8u",   nullptr,   "latin2",   "latin5",   "latin7",   "cp850",
      "cp852",    "swe7",     "utf8mb3", "big5",    "euckr",   "gb2312",   "gbk",      "sjis",     "tis620",
      "ucs2",     "ujis",     "geostd8", "geostd8", "latin1",  "cp932",    "cp932",    "eucjpms",  "eucjpms",
      "cp1250"};
  struct TRange {
    Integer first, last;
    const char* name;
  };
  static constexpr TRange kRanges[] = {{101, 124, "utf16"},   {128, 151, "ucs2"},    {159, 159, "ucs2"},
                                       {160, 183, "utf32"},   {192, 215, "utf8mb3"}, {223, 223, "utf8mb3"},
                                       {224, 247, "utf8mb4"}};
  if (id >= 0 && id < 100) return kFirst[id] ? String(kFirst[id]) : String();
  for (const TRange& r : kRanges)
    if (id >= r.first && id <= r.last) return r.name;
  return String();
}

void TMySqlSession::WriteCommand(TServerCommand cmd) {
  if (status != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  FLocalFiles.clear();
  FCharsetSwitches.clear();
  FStatementIndex = 0;
  info.clear();
  affectedRows = 0;
  net.NewCommand();
  net.Out().WriteByte(cmd);
}

void TMySqlSession::SimpleCommand(TServerCommand cmd, const void* data, Integer length, bool skipCheck) {
  if (!net.vio()) return;
  net.vio()->SetReceiveTimeout(commandTimeout);
  WriteCommand(cmd);
  if (cmd == scQuery && data && length > 0) {
    TMySqlQueryFacts facts = ScanQueryText(static_cast<const char*>(data), size_t(length));
    FLocalFiles = std::move(facts.localFiles);
    FCharsetSwitches = std::move(facts.charsets);
  }
  if (length > 0) net.WriteOrSendBytes(data, 0, length);
  net.Send();
  if (!skipCheck) TakeOkStatus(net.ReceiveRow());
}

void TMySqlSession::SelectDb(const String& db) {
  const AnsiString name = WireText(db);
  SimpleCommand(scInitDb, name.data(), Integer(name.size()), false);
  database = db;
}

void TMySqlSession::Ping() { SimpleCommand(scPing, nullptr, 0, false); }

String TMySqlSession::Statistics() {
  SimpleCommand(scStatistics, nullptr, 0, false);
  const TMySqlPacket reply = net.Row();
  return AnsiToString(AnsiStringView(reinterpret_cast<const char*>(reply.Data), reply.Size));
}

void TMySqlSession::ReadQueryResult() {
  ResetServerStatus();
  const bool withStatus = protocol41() || (Cardinal(serverCapabilities) & CLIENT_TRANSACTIONS);
  TMySqlPacket packet = net.ReceiveRow();
  for (;;) {
    TMySqlQueryReply reply;
    CheckDecoded(DecodeQueryReply(packet.Data, packet.Size, withStatus, protocol41(), reply));
    switch (reply.Kind) {
      case TMySqlReplyKind::Ok:
        fieldCount = 0;  // a statement without columns: no result follows
        Apply(reply.Ok);
        TakeCharsetSwitch();
        return;
      case TMySqlReplyKind::LocalInfile:
        packet = SendFileToServer(AnsiToString(reply.FileName));
        continue;
      case TMySqlReplyKind::Columns:
        fieldCount = reply.FieldCount;
        if (reply.HasExtraInfo) extraInfo = reply.ExtraInfo;
        fields = ReadColumns(fieldCount, protocol41());
        status = msGetResult;
        warningCount = 0;
        TakeCharsetSwitch();
        return;
    }
  }
}

// One statement of the query succeeded (an error reply raised before): its
// character set switch, if any, is now the session's.
void TMySqlSession::TakeCharsetSwitch() {
  const Integer index = FStatementIndex++;
  for (const auto& sw : FCharsetSwitches) {
    if (sw.Statement != index) continue;
    if (sw.Name != "default") {
      clientCharset = sw.Name;
    } else if (String name = CollationCharsetName(FserverLanguage); !name.empty()) {
      clientCharset = std::move(name);
    }
  }
}

void TMySqlSession::ReceiveList(Integer count) {
  net.SetRowCount(count + 1);
  Integer left = count;
  TMySqlPacket packet;
  for (;;) {
    packet = net.ReceiveRow();
    if (IsEndPacket(packet.Data, packet.Size)) break;
    --left;
  }
  TMySqlEof eof;
  DecodeEof(packet.Data, packet.Size, eof);
  Apply(eof);
  net.SetEof();
  if (left != 0) throw EMySqlException(CR_UNKNOWN_ERROR);
}

// All descriptions are received before any is decoded, so a count that does
// not match wins over a description that does not parse.
TMySqlFieldInfos TMySqlSession::ReadColumns(Integer count, bool format41) {
  const bool longFlag = (Cardinal(serverCapabilities) & CLIENT_LONG_FLAG) != 0;
  TMySqlFieldInfos result;
  try {
    ReceiveList(count);
    result.resize(size_t(count));
    for (Integer k = 0; k < count; ++k) {
      const TMySqlPacket p = net.GetRows(k);
      CheckDecoded(DecodeColumnDefinition(p.Data, p.Size, format41, longFlag, result[size_t(k)]));
    }
  } catch (...) {
    net.SetRowCount(1);
    throw;
  }
  net.SetRowCount(1);
  return result;
}

void TMySqlSession::Apply(const TMySqlOk& ok) {
  affectedRows = ok.AffectedRows;
  insertId = ok.InsertId;
  if (ok.HasStatus) serverStatus = ok.ServerStatus;
  if (ok.HasWarnings) warningCount = ok.WarningCount;
  info = AnsiToString(ok.Info);
}

void TMySqlSession::Apply(const TMySqlEof& eof) {
  if (eof.HasWarnings) warningCount = eof.WarningCount;
  if (eof.HasStatus) serverStatus = eof.ServerStatus;
}

void TMySqlSession::RaiseOutOfSync() const {
  throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC, {}, "mysql.status = " + IntToStr(Integer(status)));
}

TMySqlFieldInfos TMySqlSession::UseResult() {
  if (status != msGetResult) RaiseOutOfSync();
  status = msUseResult;
  TMySqlFieldInfos taken = std::move(fields);
  fields.clear();
  return taken;
}

bool TMySqlSession::TakeColumns(TMySqlFieldInfos& columns, Integer& count) {
  if (fieldCount <= 0 || fields.empty()) return false;
  columns = std::move(fields);
  count = fieldCount;
  fields.clear();
  fieldCount = 0;
  return true;
}

void TMySqlSession::RowsEnded(const TMySqlEof& eof) {
  Apply(eof);
  status = msReady;
}

void TMySqlSession::FetchFailed() {
  if (!(serverStatus & SERVER_MORE_RESULTS_EXISTS)) status = msReady;
}

void TMySqlSession::SkipPacketAfterRows() {
  if (FSkipPacket && (serverStatus & SERVER_MORE_RESULTS_EXISTS)) {
    FSkipPacket = false;
    net.ReceiveRow();
  }
}

bool TMySqlSession::NextResult() {
  if (status != msReady) RaiseOutOfSync();
  affectedRows = -1;
  if (!(serverStatus & SERVER_MORE_RESULTS_EXISTS)) return false;
  ReadQueryResult();
  return true;
}

TMySqlPacket TMySqlSession::SendFileToServer(const String& fileName) {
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
        net.Out().WriteBytes(block.data(), got);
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
  const TMySqlPacket reply = net.ReceiveRow();
  if (!failure.empty()) throw EFOpenError(failure);
  return reply;
}

void TMySqlSession::FreeQuery() {
  if (status != msReady && net.vio()) {
    try {
      if (net.Compress()) {
        TMySqlPacket p;
        do p = net.ReceiveRow();
        while (!IsEndPacket(p.Data, p.Size));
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
  // The extra packet comes only when the server announced more results;
  // waiting for it otherwise never ends (a call's last SELECT of its outputs).
  if (FSkipPacket && (serverStatus & SERVER_MORE_RESULTS_EXISTS)) {
    FSkipPacket = false;
    net.ReceiveRow();
  }
}

}  // namespace varnoth
