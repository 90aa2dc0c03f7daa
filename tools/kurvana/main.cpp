// kurvana: plots a pipe, a file or the ports of a running system in one command.
//
//   kurvana plot [options] - | FILE | /host/context/Name.rtc:port...
#include "InputFeed.h"
#include "KurvanaMain.h"

namespace {

void holdStandardInput(int, char**, char**) {
  kurvana::cli::holdClosedStandardInput();
}

}  // namespace

// Before the libraries' own initialisers, which make descriptors (a wake-up pipe) that would
// take number 0 of a closed standard input: the loader runs the program's pre-init functions
// first.
__attribute__((section(".preinit_array"),
               used)) static void (*const kHoldStandardInput)(int, char**,
                                                              char**) = holdStandardInput;

int main(int argc, char** argv) {
  return kurvana::cli::kurvanaMain(argc, argv);
}
