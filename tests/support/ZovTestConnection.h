// Points a universal connection at one of the private servers through the
// provider named "MySQL". Header only: the test programs that use it link the
// components and the MySQL provider; the support library does not.
#pragma once

#include "components/Zov.h"
#include "tests/support/TestDb.h"

namespace varnoth::test {

// Not connected. `Utf8mb4` makes the session send and read text as UTF-8 with
// the four-byte character set.
inline void PointAtServer(TZovConnection& Connection, const testing::TestDbConfig& Db, const String& Database,
                          bool Utf8mb4 = true) {
  Connection.SetLoginPrompt(false);
  Connection.SetProviderName("MySQL");
  Connection.SetServer(Db.host);
  Connection.SetPort(Integer(Db.port));
  Connection.SetUsername(Db.user);
  Connection.SetPassword(Db.password);
  Connection.SetDatabase(Database);
  if (Utf8mb4) {
    Connection.SpecificOptions().SetValue("UseUnicode", "True");
    Connection.SpecificOptions().SetValue("Charset", "utf8mb4");
  }
}

}  // namespace varnoth::test
