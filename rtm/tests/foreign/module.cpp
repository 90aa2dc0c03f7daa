// A module built against another framework's runtime (the stand-in library above): its entry
// function would run that runtime's code inside the host.
namespace RTC {
class Manager;
}

extern "C" int kurvana_foreign_runtime_marker();

extern "C" void ForeignModuleInit(RTC::Manager*) {
  if (kurvana_foreign_runtime_marker() != 0) throw 1;
}
