// kurvana: plots a pipe, a file or the ports of a running system in one command.
//
//   kurvana plot [options] - | FILE | /host/context/Name.rtc:port...
#include "KurvanaMain.h"

int main(int argc, char** argv) {
  return kurvana::cli::kurvanaMain(argc, argv);
}
