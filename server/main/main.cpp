// Program entry of the application server: reads the deployment file, creates
// the main window (the console log) and the server container, shows the
// window, then waits for SIGINT or SIGTERM, which stand for closing it.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>

#include "components/TesmerinClient.h"
#include "platform/CodeSiteLogging.h"
#include "platform/Exceptions.h"
#include "server/DeploymentSettings.h"
#include "server/ServerContainerVarnoth.h"
#include "server/StartUp.h"
#include "server/VarnothDataSnap_Main.h"
#include "server/extEncrypt2.h"

using namespace varnoth;

int main() {
  // Blocked before any thread exists, so every thread inherits the mask and
  // the signals wait for sigwait below instead of killing a worker.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Every connection is a descriptor: take all the system allows (the
  // connection limit is derived from it). And a fixed mmap threshold, so
  // that the buffers of large messages go back to the system when freed
  // instead of raising the threshold and staying in the heap.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // Declared first, so the system shuts down after the container and the
  // window are gone.
  TStartUpScope system;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TServerContainer1> container;
  try {
    TDeploymentSettings settings = ReadDeploymentSettings(DefaultDeploymentFile());
    if (!settings.LogFile.empty()) TCodeSiteLogger::SetLogFile(settings.LogFile);
    SetBase64Decode(settings.Base64Table);
    SetTesmerinEnabled(settings.MonitorEnabled);

    form = std::make_unique<TForm1>();
    Form1 = form.get();
    TServerContainerConfig config;
    config.TcpKey = settings.TcpKey;
    config.HttpKey = settings.HttpKey;
    config.Password = settings.Password;
    config.TcpPort = settings.TcpPort;
    config.HttpPort = settings.HttpPort;
    config.BindAddress = BindAddressLiteral(settings.BindAddress, DefaultDeploymentFile());
    config.Limits = settings.Limits;
    config.Module.ClientKey = settings.ClientKey;
    config.Module.StorageKey = settings.StorageKey;
    container = std::make_unique<TServerContainer1>(nullptr, config);
    Form1->Show();
  } catch (const Exception& e) {
    std::fprintf(stderr, "varnoth-datasnap: %s\n", e.Message().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnoth-datasnap: %s\n", e.what());
    return 1;
  }

  int received = 0;
  while (sigwait(&stopSignals, &received) != 0) {
  }

  // The container first: the server stops its transports and ends the
  // sessions; then the window.
  container.reset();
  Form1 = nullptr;
  form.reset();
  return 0;
}
