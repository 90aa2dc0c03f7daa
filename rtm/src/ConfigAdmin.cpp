// Configuration parameters and sets of one component.
#include <rtm/ConfigAdmin.h>

#include <cstring>

#include <kurvana/ascii.h>
#include <kurvana/message.h>

#include "Spelling.h"

namespace RTC {

// Keeps parameter sets as texts in a Properties tree and converts them into the variables that
// components bind. append(), setParameter() and activateConfigurationSet() store their change and
// raise m_changed; the update() without arguments later carries the active set's texts to the
// variables through applyLocked() and applyOne(), so the caller picks the moment they change.
// Writing a whole set with setConfigurationSetValues() leaves no set active, which holds that
// update() back until a set is activated. m_mutex guards the shared state and is recursive because
// locked methods call one another.
Conversion ConfigBase::check(const char*, std::string&) const {
  return Conversion::Whole;
}

namespace {

// A set is a direct child of the "conf" node; an id with a '.' would name a node deeper down.
bool validId(const std::string& id) {
  return !id.empty() && id.find('.') == std::string::npos;
}

// Null for an empty or dotted id as well as an unknown one, so callers test for one failure. The
// result points into the tree and is used only while m_mutex is held.
const Properties* findSet(const Properties& configsets, const std::string& id) {
  return validId(id) ? configsets.findNode(id) : nullptr;
}

}  // namespace

ConfigAdmin::ConfigAdmin(Properties& configsets)
    : m_configsets(configsets), m_activeId("default") {}

ConfigAdmin::~ConfigAdmin() = default;

bool ConfigAdmin::append(std::unique_ptr<ConfigBase> config) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The first binding of a name wins; a refused duplicate is freed on return. Unique names let the
  // look-ups below stop at the first match.
  if (isExist(config->name)) return false;
  // Peers list the "default" set: it shows the bound default unless a profile or a
  // configuration file gave one.
  const std::string key = std::string("default.") + config->name;
  if (!m_configsets.hasKey(key)) m_configsets.setProperty(key, config->default_value);
  // Comes after the last use of config, which is null once moved from.
  m_params.push_back(std::move(config));
  // The variable holds the bound default now; the active set's text reaches it with the
  // next update().
  m_changed = true;
  return true;
}

bool ConfigAdmin::isExist(const char* name) const {
  if (name == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& p : m_params) {
    if (std::strcmp(p->name, name) == 0) return true;
  }
  return false;
}

std::vector<std::string> ConfigAdmin::getParameterNames() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> names;
  names.reserve(m_params.size());
  for (const auto& p : m_params) names.emplace_back(p->name);
  return names;
}

std::string ConfigAdmin::getDefaultValue(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& p : m_params) {
    if (name == p->name) return p->default_value;
  }
  return std::string();
}

// The caller holds m_mutex. A null set, such as an active id without a node, leaves every variable
// as it is.
void ConfigAdmin::applyLocked(const Properties* set) {
  if (set == nullptr) return;
  for (const auto& p : m_params) {
    // A parameter the set does not mention keeps its value.
    if (set->hasKey(p->name)) applyOne(*p, set->getProperty(p->name));
  }
}

void ConfigAdmin::applyOne(ConfigBase& param, const std::string& text) {
  std::string used;
  // check() runs first to learn how much of the text converts and which value stands in; update()
  // then does the assignment.
  const Conversion taken = param.check(text.c_str(), used);
  param.update(text.c_str());
  // A blank text is accepted silently. Forgetting the earlier report here lets the same bad text
  // be reported again if it returns after a good one.
  if (taken == Conversion::Whole || kurvana::trimAscii(text).empty()) {
    m_reported.erase(param.name);
    return;
  }
  auto reported = m_reported.find(param.name);
  // Repeated updates report a bad text once. If "2.5" is taken only in part, the first update
  // prints a line and the next is silent; after "3" clears the entry, "2.5" prints again.
  if (reported != m_reported.end() && reported->second == text) return;
  m_reported[param.name] = text;
  kurvana::Line line;
  line << ownerName() << ": configuration parameter " << param.name << ": '" << text << "' ";
  if (taken == Conversion::Default) {
    line << "does not convert; using its default '" << used << "'";
  } else {
    line << "is taken only in part; using '" << used << "'";
  }
}

void ConfigAdmin::update() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // m_activeId keeps its last value while no set is active, so m_active must be tested too. The
  // change stays pending in that case.
  if (!m_changed || !m_active) return;
  applyLocked(findSet(m_configsets, m_activeId));
  m_changed = false;
}

void ConfigAdmin::update(const char* config_set) {
  if (config_set == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const Properties* set = findSet(m_configsets, config_set);
  if (set == nullptr) return;
  applyLocked(set);
  // Applying a set here does not activate it. For "b" while "a" is active, a pending change
  // survives, and the next plain update() puts back the values that "a" mentions.
  if (m_active && m_activeId == config_set) m_changed = false;
}

// Leaves m_changed alone, since other parameters of the set may still be waiting for update().
void ConfigAdmin::update(const char* config_set, const char* config_param) {
  if (config_set == nullptr || config_param == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const Properties* set = findSet(m_configsets, config_set);
  if (set == nullptr || !set->hasKey(config_param)) return;
  for (const auto& p : m_params) {
    if (std::strcmp(p->name, config_param) == 0) applyOne(*p, set->getProperty(config_param));
  }
}

bool ConfigAdmin::isChanged() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_changed;
}

// Needs an active set to write into. The text is stored unconverted, and a name that no variable
// is bound to is accepted as well.
bool ConfigAdmin::setParameter(const std::string& name, const std::string& value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_active || name.empty()) return false;
  m_configsets.getNode(m_activeId).setProperty(name, value);
  m_changed = true;
  return true;
}

Conversion ConfigAdmin::checkParameter(const std::string& name, const std::string& value,
                                       std::string& used) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& p : m_params) {
    if (name == p->name) return p->check(value.c_str(), used);
  }
  // An unbound name has no converter to object, so any text passes and `used` is left untouched.
  return Conversion::Whole;
}

// Takes no lock itself; the messages built here call it with m_mutex held.
std::string ConfigAdmin::ownerName() const {
  return m_ownerName.empty() ? std::string("(unnamed component)") : m_ownerName;
}

void ConfigAdmin::setOwnerName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_ownerName = name;
}

std::string ConfigAdmin::likelyParameter(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> bound;
  for (const auto& p : m_params) bound.emplace_back(p->name);
  return detail::likelyMeant(name, bound);
}

void ConfigAdmin::reportMisspeltParameters() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const Properties* set : m_configsets.getLeaf()) {
    if (set->getName().empty() || set->getName()[0] == '_') continue;  // widgets and the like
    for (const Properties* value : set->getLeaf()) {
      if (isExist(value->getName().c_str())) continue;
      const std::string meant = likelyParameter(value->getName());
      // An unbound name that resembles no bound one is passed over silently.
      if (meant.empty()) continue;
      kurvana::Line() << ownerName() << ": configuration set '" << set->getName()
                      << "' has no parameter '" << value->getName() << "' (ignored); did you mean '"
                      << meant << "'?";
    }
  }
}

// Gives the stored text, which the bound variable may not have taken yet while a change is
// pending.
std::string ConfigAdmin::getParameter(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_active) return std::string();
  const Properties* set = findSet(m_configsets, m_activeId);
  return set == nullptr ? std::string() : set->getProperty(name);
}

std::string ConfigAdmin::getActiveId() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_active ? m_activeId : std::string();
}

bool ConfigAdmin::haveConfig(const std::string& config_id) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return findSet(m_configsets, config_id) != nullptr;
}

// Lists names beginning with '_' too, although activateConfigurationSet() refuses them.
std::vector<std::string> ConfigAdmin::getConfigurationSetNames() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::vector<std::string> names;
  for (const Properties* set : m_configsets.getLeaf()) names.push_back(set->getName());
  return names;
}

// Returns a copy that stays usable after the lock is released. An unknown id gives an empty
// result, just as an empty set does; haveConfig() tells them apart.
Properties ConfigAdmin::getConfigurationSet(const std::string& config_id) const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const Properties* set = findSet(m_configsets, config_id);
  return set == nullptr ? Properties() : *set;
}

bool ConfigAdmin::setConfigurationSetValues(const std::string& config_id,
                                            const Properties& values) {
  if (!validId(config_id)) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_configsets.getNode(config_id) << values;
  m_changed = true;
  // Peers activate the set they wrote when they want it applied; until then none is active.
  m_active = false;
  return true;
}

bool ConfigAdmin::addConfigurationSet(const std::string& config_id, const Properties& values) {
  if (!validId(config_id)) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // An existing set is refused rather than altered. Unlike setConfigurationSetValues(), adding a
  // set keeps the active one active and marks nothing as changed.
  if (m_configsets.hasKey(config_id)) return false;
  m_configsets.getNode(config_id) << values;
  return true;
}

bool ConfigAdmin::removeConfigurationSet(const std::string& config_id) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (findSet(m_configsets, config_id) == nullptr) return false;
  // The active set cannot be removed, so update() keeps its source. While none is active, even the
  // set activated last may go.
  if (m_active && config_id == m_activeId) return false;
  m_configsets.removeNode(config_id);
  return true;
}

bool ConfigAdmin::activateConfigurationSet(const std::string& config_id) {
  if (config_id.empty() || config_id[0] == '_') return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (findSet(m_configsets, config_id) == nullptr) return false;
  m_activeId = config_id;
  m_active = true;
  // Raised even when the same id is activated again, so its texts are applied once more at the
  // next update(). A refused id returns earlier and leaves the previous activation in force.
  m_changed = true;
  return true;
}

}  // namespace RTC
