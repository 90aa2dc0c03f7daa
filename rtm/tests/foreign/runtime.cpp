// A library that takes the soname of another framework's C++ runtime, so that a module needing
// it can be made here; hosts must refuse such a module before opening it.
extern "C" int kurvana_foreign_runtime_marker() {
  return 1;
}
