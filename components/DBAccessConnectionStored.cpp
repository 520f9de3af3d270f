// A connection's stored password, its login parameters, its connection-
// string parameters and its copying into another connection.
//
// The stored password is obfuscated, not encrypted: each byte of its UTF-16
// form is complemented and written as hexadecimal text, which anyone can
// turn back.
#include "components/DBAccessConnection.h"
#include "platform/CodePages.h"
#include "platform/Filer.h"
#include "provider/CRProps.h"

namespace varnoth {

// Complementing every byte (Byte(~b), cast back because ~ promotes to int) is its own inverse, so
// Decrypt simply calls Encrypt: applied twice, each byte comes back unchanged. An empty input
// gives an empty result.
TBytes TCustomDAConnection::Encrypt(const TBytes& Value) {
  TBytes result(Value.size());
  for (size_t i = 0; i < Value.size(); ++i) result[i] = Byte(~Value[i]);
  return result;
}

TBytes TCustomDAConnection::Decrypt(const TBytes& Value) { return Encrypt(Value); }

// Each UTF-16 unit becomes two bytes with the low byte first, each byte is complemented, and each
// byte is written as two upper-case hex digits with the high nibble first, so every unit takes
// four characters. For example, "A" is unit 0x0041, giving bytes 41 00, complemented to BE FF,
// giving the text "BEFF".
String TCustomDAConnection::EncryptToHex(const String& Value) {
  WideString wide = UTF8ToWide(Value);
  TBytes bytes;
  bytes.reserve(wide.size() * 2);
  for (WideChar unit : wide) {
    bytes.push_back(Byte(unit & 0xFF));
    bytes.push_back(Byte(unit >> 8));
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  String text;
  text.reserve(bytes.size() * 2);
  for (Byte b : Encrypt(bytes)) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

namespace {

// Inside the accepted window 0x30..0x66, characters that are no hex digit count as 0.
Byte NibbleOf(unsigned char c) {
  if (c >= '0' && c <= '9') return Byte(c - '0');
  if (c >= 'A' && c <= 'F') return Byte(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return Byte(c - 'a' + 10);
  return 0;
}

bool InWindow(unsigned char c) { return c >= 0x30 && c <= 0x66; }

}  // namespace

// Reverses EncryptToHex. "BEFF" reads as bytes BE FF, is complemented to 41 00, and is joined low
// byte first into unit 0x0041, giving "A". Reading stops at the first pair with a character
// outside the window, and a trailing odd character is never read.
String TCustomDAConnection::DecryptFromHex(const String& Value) {
  TBytes bytes;
  bytes.reserve(Value.size() / 2);
  for (size_t i = 0; i + 1 < Value.size(); i += 2) {
    auto high = static_cast<unsigned char>(Value[i]);
    auto low = static_cast<unsigned char>(Value[i + 1]);
    if (!InWindow(high) || !InWindow(low)) break;
    bytes.push_back(Byte(NibbleOf(high) << 4 | NibbleOf(low)));
  }
  bytes = Decrypt(bytes);
  WideString wide;
  wide.reserve(bytes.size() / 2);
  // An odd byte left at the end has no partner to form a UTF-16 unit, so it is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) wide.push_back(WideChar(bytes[i] | bytes[i + 1] << 8));
  return WideToUTF8(wide);
}

void TCustomDAConnection::ReadPassword(TReader& Reader) { SetPassword(Reader.ReadString()); }

void TCustomDAConnection::ReadEncryptedPassword(TReader& Reader) { SetPassword(DecryptFromHex(Reader.ReadString())); }

void TCustomDAConnection::WriteEncryptedPassword(TWriter& Writer) { Writer.WriteString(EncryptToHex(FPassword)); }

// Password is given a reader only (nullptr writer), so it can still be loaded but is never
// written. EncryptedPassword can be read and written, with !FPassword.empty() as its last
// argument.
void TCustomDAConnection::DefineProperties(TFiler* Filer) {
  TCustomConnection::DefineProperties(Filer);
  Filer->DefineProperty("Password", [this](TReader& Reader) { ReadPassword(Reader); }, nullptr, false);
  Filer->DefineProperty(
      "EncryptedPassword", [this](TReader& Reader) { ReadEncryptedPassword(Reader); },
      [this](TWriter& Writer) { WriteEncryptedPassword(Writer); }, !FPassword.empty());
}

// ---- login parameters -----------------------------------------------------------------------

void TCustomDAConnection::GetLoginParams(TStrings& List) {
  // The same three keys are read back by SetLoginParams. The password goes into the list as plain
  // text.
  List.Add("SERVER=" + FServer);
  List.Add("USERNAME=" + FUsername);
  List.Add("PASSWORD=" + FPassword);
}

void TCustomDAConnection::SetLoginParams(const TStrings& List) {
  SetServer(List.Values("SERVER"));
  SetUsername(List.Values("USERNAME"));
  SetPassword(List.Values("PASSWORD"));
}

// ---- connection-string parameters -----------------------------------------------------------

String TCustomDAConnection::GetConnectString() { return FConnectionStringBuilder->GetConnectionString(); }

// The builder made by CreateConnectionStringBuilder parses the text and calls back into
// SetConnectionStringParam for each parameter code. GetConnectString goes the other way through
// GetConnectionStringParam.
void TCustomDAConnection::SetConnectString(const String& Value) { FConnectionStringBuilder->SetConnectionString(Value); }

TConnectionStringBuilder* TCustomDAConnection::CreateConnectionStringBuilder() {
  return TConnectionStringBuilder::Create<TCRConnectionStringBuilder>(
      [this](Integer Code) { return GetConnectionStringParam(Code); },
      [this](Integer Code, const Variant& Value) { SetConnectionStringParam(Code, Value); });
}

// Only these six codes are served; any other code throws, on both the get and the set side.
Variant TCustomDAConnection::GetConnectionStringParam(Integer ParamCode) {
  switch (ParamCode) {
    case cpLoginPrompt: return LoginPrompt();
    case cpPooling: return FPooling;
    case cpConnectionLifetime: return FPoolingOptions->ConnectionLifetime();
    case cpMaxPoolSize: return FPoolingOptions->MaxPoolSize();
    case cpMinPoolSize: return FPoolingOptions->MinPoolSize();
    case cpValidateConnection: return FPoolingOptions->Validate();
    default: throw Exception("Connection parameter is unknown");
  }
}

void TCustomDAConnection::SetConnectionStringParam(Integer ParamCode, const Variant& Value) {
  switch (ParamCode) {
    case cpLoginPrompt: SetLoginPrompt(VarToBool(Value)); break;
    case cpPooling: SetPooling(VarToBool(Value)); break;
    case cpConnectionLifetime: FPoolingOptions->SetConnectionLifetime(VarToInteger(Value)); break;
    case cpMaxPoolSize: FPoolingOptions->SetMaxPoolSize(VarToInteger(Value)); break;
    case cpMinPoolSize: FPoolingOptions->SetMinPoolSize(VarToInteger(Value)); break;
    case cpValidateConnection: FPoolingOptions->SetValidate(VarToBool(Value)); break;
    default: throw Exception("Connection parameter is unknown");
  }
}

// ---- copying ----------------------------------------------------------------------------------

void TCustomDAConnection::Assign(const TCustomDAConnection* Source) {
  // Assign passes the work to Source->AssignTo, so the source side decides what is copied. A null
  // Source throws before anything is changed.
  if (!Source) throw EConvertError("Cannot assign a nil to a " + ObjectClassName(*this));
  Source->AssignTo(this);
}

void TCustomDAConnection::AssignTo(TComponent* Dest) const {
  auto* dest = dynamic_cast<TCustomDAConnection*>(Dest);
  // Dest must be a TCustomDAConnection; any other component throws EConvertError, and Dest is left
  // untouched.
  if (!dest) throw EConvertError("Cannot assign a " + ObjectClassName(*this) + " to a " + ObjectClassName(*Dest));
  dest->SetUsername(FUsername);
  dest->SetPassword(FPassword);
  dest->SetServer(FServer);
  dest->SetLoginPrompt(LoginPrompt());
  dest->FPoolingOptions->Assign(FPoolingOptions);
  dest->SetPooling(FPooling);
  dest->SetConnectDialog(FConnectDialog);
  // FOnError and FOnLogin are copied field to field, not through setters, so both connections then
  // call the same handlers.
  dest->FOnError = FOnError;
  dest->SetConvertEOL(FConvertEOL);
  dest->FOptions->Assign(FOptions);
  dest->SetAutoCommit(FAutoCommit);
  // The const_cast is there because AssignDataTypeMap takes a non-const pointer to the source
  // connection.
  dest->AssignDataTypeMap(const_cast<TCustomDAConnection*>(this));
  dest->SetAfterConnect(AfterConnect());
  dest->SetBeforeConnect(BeforeConnect());
  dest->SetAfterDisconnect(AfterDisconnect());
  dest->SetBeforeDisconnect(BeforeDisconnect());
  dest->FOnLogin = FOnLogin;
}

}  // namespace varnoth
