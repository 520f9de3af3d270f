/*
 * Builds the two password forms for account setup. The client form is the inverse of
 * DecryptBase64: each Base64 symbol's place in Base64Code selects the same place in the table
 * rotated by the key. The stored form comes from EncryptBase64BUG.
 */
#include "server/tools/PassForm.h"

#include "platform/CodePages.h"
#include "server/extEncrypt2.h"

namespace varnoth {

String ClientPasswordForm(const String& plain, Word key, std::string_view table) {
  if (!IsValidBase64Table(table))
    throw EEncipherError("The substitution table must hold each of the 65 Base64 symbols once");
  const std::size_t k = key > 64 ? 1 : key;
  // Keys 0, 1 and anything above 64 all start the rotation at table[0].
  const std::size_t start = k == 0 ? 0 : k - 1;
  const AnsiString ansi = StringToAnsi(plain);
  String out;
  for (char c : Base64EncodeLines(std::string_view(ansi.data(), ansi.size()))) {
    const auto p = Base64Code.find(c);
    // The encoder's line breaks are no symbols; the server skips them anyway.
    if (p != std::string_view::npos) out += table[(start + p) % table.size()];
  }
  return out;
}

TPasswordForms PasswordForms(const String& plain, const TDeploymentSettings& settings) {
  return {EncryptBase64BUG(plain, settings.StorageKey, settings.Base64Table),
          ClientPasswordForm(plain, settings.ClientKey, settings.Base64Table)};
}

}  // namespace varnoth
