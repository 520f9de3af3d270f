// The server container: the DataSnap server with its TCP transport, its HTTP
// service, the authentication manager holding the login rule, and the server
// class that gives every client session its own TSrvMethodsActivities. Made
// right after the main window; loading it starts the server.
#pragma once

#include <memory>

#include "platform/CodeSiteLogging.h"
#include "platform/Component.h"
#include "platform/datasnap/DSServer.h"
#include "server/ServerMethodsVarnoth.h"

namespace varnoth {

// What the deployment supplies to the container.
struct TServerContainerConfig {
  String TcpKey;
  String HttpKey;
  String Password;
  int TcpPort = 212;
  int HttpPort = 8881;
  // Empty listens on every interface; tests use "127.0.0.1" with ports 0.
  String BindAddress;
  TDSLimits Limits;
  // Given to every session module: db.ini's directory and the password keys.
  TSessionModuleSettings Module;
};

class TSessionModulePool;

class TServerContainer1 : public TComponent {
 public:
  // Creates the components, loads them (which starts the server: a port in
  // use raises EDSServerError out of here) and runs DataModuleCreate.
  TServerContainer1(TComponent* AOwner, const TServerContainerConfig& config);
  ~TServerContainer1() override;

  static constexpr const char* BuiltInUser = "YrdDSserver";

  TDSServer* DSServer1;
  TDSTCPServerTransport* DSTCPServerTransport1;
  TDSHTTPService* DSHTTPService1;
  TDSAuthenticationManager* DSAuthenticationManager1;
  TDSServerClass* DSServerClass1;
  TCodeSiteLogger* CodeSiteLogger1;

  void DataModuleCreate(TObject* Sender);
  void DSServerClass1GetClass(TDSServerClass* DSServerClass, TDSPersistentClass& PersistentClass);
  void DSAuthenticationManager1UserAuthenticate(TObject* Sender, const String& Protocol, const String& Context,
                                                const String& User, const String& Password, bool& valid,
                                                std::vector<String>& UserRoles);
  void DSAuthenticationManager1UserAuthorize(TObject* Sender, const TDSAuthorizeEventObject& AuthorizeEventObject,
                                             bool& valid);

 private:
  String FPassword;
  TSessionModuleSettings FModuleSettings;
  // Modules of ended sessions, reset, for the next sessions; the server
  // class's factory shares it, so it lives as long as either.
  std::shared_ptr<TSessionModulePool> FModulePool;
};

}  // namespace varnoth
