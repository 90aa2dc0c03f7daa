// man_options.cpp: prints the OPTIONS section of kurvana's manual page, made from the option
// table, for doc/man/kurvana.1 (a test sees that the page holds it as printed).
#include <iostream>

#include "PlotOptions.h"

int main() {
  std::cout << kurvana::cli::manOptions();
  return 0;
}
