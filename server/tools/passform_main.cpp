// varnoth-passform: prints the stored and the client form of a password read
// from standard input (one line), with the keys of the deployment file, so
// that an account can be set up without the password on a command line.
//
//   varnoth-passform [DEPLOYMENT-FILE]  (default: varnoth-datasnap.ini beside
//                                        the program)
// Output: "stored FORM" and "client FORM", one a line.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/Exceptions.h"
#include "server/DeploymentSettings.h"
#include "server/StartUp.h"
#include "server/tools/PassForm.h"

using namespace varnoth;

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: varnoth-passform [deployment file] < password\n");
    return 2;
  }
  TStartUpScope system;
  try {
    const String file = argc == 2 ? String(argv[1]) : DefaultDeploymentFile();
    const TDeploymentSettings settings = ReadDeploymentSettings(file);
    std::string plain;
    if (!std::getline(std::cin, plain)) {
      std::fprintf(stderr, "varnoth-passform: no password on standard input\n");
      return 2;
    }
    if (!plain.empty() && plain.back() == '\r') plain.pop_back();
    if (plain.empty()) {
      std::fprintf(stderr, "varnoth-passform: the password is empty\n");
      return 2;
    }
    const TPasswordForms forms = PasswordForms(plain, settings);
    std::printf("stored %s\nclient %s\n", forms.Stored.c_str(), forms.Client.c_str());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "varnoth-passform: %s\n", e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnoth-passform: %s\n", e.what());
  }
  return 1;
}
