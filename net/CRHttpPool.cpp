#include "net/CRHttpPool.h"

#include "platform/SysUtils.h"

namespace varnoth {

// ---- TCRTcpConnectionParameters ----------------------------------------------------------

bool TCRTcpConnectionParameters::Equals(const TCRTcpConnectionParameters* Other) const {
  return Other && MinPoolSize == Other->MinPoolSize && MaxPoolSize == Other->MaxPoolSize &&
         ConnectionLifeTime == Other->ConnectionLifeTime && Port == Other->Port && IPVersion == Other->IPVersion &&
         IsSecure == Other->IsSecure && SameText(ConnectionGroupName, Other->ConnectionGroupName) &&
         SameText(Hostname, Other->Hostname);
}

void TCRTcpConnectionParameters::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TCRTcpConnectionParameters*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->MinPoolSize = MinPoolSize;
  dest->MaxPoolSize = MaxPoolSize;
  dest->ConnectionLifeTime = ConnectionLifeTime;
  dest->Validate = Validate;
  dest->ConnectionGroupName = ConnectionGroupName;
  dest->Hostname = Hostname;
  dest->Port = Port;
  dest->IPVersion = IPVersion;
  dest->IsSecure = IsSecure;
  dest->Timeout = Timeout;
}

}  // namespace varnoth
