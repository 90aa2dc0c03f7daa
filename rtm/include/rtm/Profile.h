// The profile a module registers a component type with: the keys every type has, in the order
// managers and tools list them, and the defaults of its configuration parameters.
#pragma once

#include <string>
#include <vector>

#include <rtm/Properties.h>

namespace RTC {

/// What tells one component type from another. The vendor and version have defaults.
struct ComponentType {
  std::string typeName;  ///< implementation_id and type_name
  std::string description;
  std::string category;
  std::string activityType;  ///< "PERIODIC", "SPORADIC" or "EVENT_DRIVEN"
  std::string maxInstance;   ///< most instances at once, as a decimal text
  std::string vendor = "Kurvana Project";
  std::string version = "1.0.0";
};

/// One configuration parameter and its default text.
struct ParameterDefault {
  std::string name;
  std::string value;
};

/// The profile of `type`: implementation_id, type_name, description, version, vendor,
/// category, activity_type, kind (DataFlowComponent), max_instance, language (C++),
/// lang_type (compile), then conf.default.NAME for each of `parameters`, in their order.
Properties makeProfile(const ComponentType& type,
                       const std::vector<ParameterDefault>& parameters = {});

}  // namespace RTC
