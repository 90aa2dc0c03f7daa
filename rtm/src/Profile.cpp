// Profile.cpp: the profile layout of a component type, written once.
#include <rtm/Profile.h>

namespace RTC {

// Builds a new property tree from a component type and its parameter defaults, with the kind and
// language entries the same for every type.
Properties makeProfile(const ComponentType& type, const std::vector<ParameterDefault>& parameters) {
  Properties profile;
  profile.setProperty("implementation_id", type.typeName);
  profile.setProperty("type_name", type.typeName);
  profile.setProperty("description", type.description);
  profile.setProperty("version", type.version);
  profile.setProperty("vendor", type.vendor);
  profile.setProperty("category", type.category);
  profile.setProperty("activity_type", type.activityType);
  profile.setProperty("kind", "DataFlowComponent");
  profile.setProperty("max_instance", type.maxInstance);
  profile.setProperty("language", "C++");
  profile.setProperty("lang_type", "compile");
  // A parameter gain with default 1.0 becomes conf.default.gain = 1.0; of two with one name the
  // later wins, since setProperty() replaces the value.
  for (const ParameterDefault& parameter : parameters)
    profile.setProperty("conf.default." + parameter.name, parameter.value);
  return profile;
}

}  // namespace RTC
