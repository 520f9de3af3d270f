// The two forms of a login password: the stored form the users table keeps
// and the client form a client sends to LoginUser. Used to set up accounts.
#pragma once

#include <string_view>

#include "platform/Types.h"
#include "server/DeploymentSettings.h"

namespace varnoth {

struct TPasswordForms {
  String Stored;
  String Client;
};

// What a client sends: the Base64 text of the password's ANSI bytes (no line
// breaks), each symbol at position p of Base64Code replaced by position p of
// the table rotated to start at `key`, so that DecryptBase64 with the same
// key gives the password back.
String ClientPasswordForm(const String& plain, Word key, std::string_view table);

// Both forms with the deployment's table and keys.
TPasswordForms PasswordForms(const String& plain, const TDeploymentSettings& settings);

}  // namespace varnoth
