// rtcd: hosts components as its configuration says until SIGINT, SIGTERM or SIGHUP.
//
//   rtcd [-f rtc.conf] [-o key:value ...] [--script FILE]
#include "Host.h"

int main(int argc, char** argv) {
  return rtcd::rtcdMain(argc, argv);
}
