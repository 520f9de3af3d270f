// Program entry of the application server.
#include <cstdio>

int main() {
  std::printf("Varnoth Servidor de Comunicaciones DataSnap\n");
  std::printf("Ver. %d.%d\n", VARNOTH_VERSION_MAJOR, VARNOTH_VERSION_MINOR);
  std::fflush(stdout);
  return 0;
}
