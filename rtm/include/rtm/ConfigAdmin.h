// Configuration parameters of a component: bound variables and named configuration sets.
#pragma once

#include <kurvana/noncopyable.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <rtm/Properties.h>
#include <rtm/StringUtil.h>

namespace RTC {

namespace detail {

template <typename T, typename = void>
struct Printable : std::false_type {};
template <typename T>
struct Printable<T,
                 std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type {};

/// `value` as a message shows it ("?" for a type without operator<<).
template <typename T>
std::string showValue(const T& value) {
  if constexpr (Printable<T>::value) {
    std::ostringstream out;
    out << std::boolalpha << value;
    return out.str();
  } else {
    return "?";
  }
}

}  // namespace detail

/// How much of a text update() would bring into a parameter's variable.
enum class Conversion {
  Whole,    ///< all of it (or a converter that cannot tell: whatever it took)
  Part,     ///< a leading part: "2.5" or "3 4" give an int 2 or 3, "set grid" a word "set"
  Default,  ///< nothing: it does not convert, so the default text is converted instead
};

/// One bound parameter: its name, its default text and how a text reaches the variable.
class ConfigBase {
 public:
  /// `name` and `def_val` are stored as given (the caller's constant texts), not copied.
  ConfigBase(const char* name, const char* def_val) : name(name), default_value(def_val) {}
  virtual ~ConfigBase() = default;
  /// Convert `val` into the variable; on failure convert the default text and return false.
  virtual bool update(const char* val) = 0;
  /// What update(val) would take of `val`, without changing the variable. `used` gets, as a
  /// text, the value the variable would hold for Part and the default text for Default.
  /// This base cannot tell and answers Whole.
  virtual Conversion check(const char* val, std::string& used) const;

  const char* name;
  const char* default_value;
};

/// A parameter of type VarType converted by `trans`.
template <typename VarType>
class Config : public ConfigBase {
 public:
  typedef bool (*Converter)(VarType&, const char*);
  Config(const char* name, VarType& var, const char* def_val, Converter trans = stringTo<VarType>)
      : ConfigBase(name, def_val), m_var(var), m_trans(trans) {}

  bool update(const char* val) override {
    if (m_trans(m_var, val)) return true;
    m_trans(m_var, default_value);
    return false;
  }

  Conversion check(const char* val, std::string& used) const override {
    if constexpr (std::is_default_constructible<VarType>::value) {
      // Into a variable of our own: the bound one belongs to the component's thread.
      VarType probe{};
      if (!m_trans(probe, val)) {
        used = default_value;
        return Conversion::Default;
      }
      // Only the standard converters are known to stop early; another one took what it took.
      if (m_trans == static_cast<Converter>(&stringTo<VarType>) &&
          !stringToTakesAll<VarType>(val)) {
        used = detail::showValue(probe);
        return Conversion::Part;
      }
    }
    return ConfigBase::check(val, used);
  }

 private:
  VarType& m_var;
  Converter m_trans;
};

/// The parameters of one component and its configuration sets.
///
/// Sets live in the component's property tree under "conf": conf.SET.PARAM is the text of
/// PARAM in set SET. One set is active ("default" unless configuration.active_config names
/// another). Changing a value of the active set, or activating a set, marks the
/// configuration changed; update() then converts the active set's texts into the bound
/// variables. The runtime calls update() on the execution context's thread right before a
/// component callback, so a component that only reads its variables needs no lock.
///
/// A text that does not convert falls back to the default text, and one the converter takes
/// only in part is cut, as the converters say; either is reported in one stderr line naming
/// the component, the parameter, the text and the value used instead (once per text). An
/// empty text or one of blanks only gives the default without a word: nothing was given. The
/// text stays in its set as it was written, for whoever reads the set.
///
/// Thread safety: every member may be called from any thread; update() must not run while
/// a callback of the same component runs (the runtime sees to that). The administrator
/// guards the "conf" node with its own lock: read and change sets through it, not through
/// the property tree directly, while other threads may use it. The node must stay in its
/// tree for the administrator's lifetime (merge into the tree with <<, do not assign the
/// whole tree, which would replace the node).
class ConfigAdmin : private kurvana::NonCopyable {
 public:
  /// @param configsets the component's "conf" node; it must outlive the administrator
  explicit ConfigAdmin(Properties& configsets);
  ~ConfigAdmin();

  /// Bind a parameter, as components do in onInitialize: nothing happens when a parameter
  /// of that name exists already or when the default text does not convert; otherwise the
  /// variable takes the default text and a Config record is appended to the list.
  /// The default text also becomes the value in the "default" set when that set lacks it.
  /// A successful binding marks the configuration changed, so that the next update() brings
  /// the active set's text (say, from a configuration file) into the variable.
  template <typename VarType>
  bool bindParameter(const char* param_name, VarType& var, const char* def_val,
                     bool (*trans)(VarType&, const char*) = stringTo<VarType>) {
    if (param_name == nullptr || def_val == nullptr) return false;
    if (isExist(param_name)) return false;
    if (!trans(var, def_val)) return false;
    return append(
        std::unique_ptr<ConfigBase>(new Config<VarType>(param_name, var, def_val, trans)));
  }

  /// True when a parameter of that name is bound.
  bool isExist(const char* name) const;
  /// Names of the bound parameters, in binding order.
  std::vector<std::string> getParameterNames() const;
  /// Default text of a bound parameter ("" when unknown).
  std::string getDefaultValue(const std::string& name) const;

  /// Apply the active set to the bound variables if anything changed since the last call
  /// and a set is active. Parameters the set lacks keep their value.
  void update();
  /// Apply set `config_set` (whether active or not) to the bound variables now; unknown
  /// sets are ignored.
  void update(const char* config_set);
  /// Apply one parameter's text from set `config_set` now.
  void update(const char* config_set, const char* config_param);
  /// True when values are waiting to be applied.
  bool isChanged() const;

  /// Set one value of the active set (creating the key); it is applied by the next
  /// update(). False when no set is active or the name is empty.
  bool setParameter(const std::string& name, const std::string& value);
  /// What update() would take of `value` for the bound parameter `name` (see
  /// ConfigBase::check); Whole for an unknown name. Changes nothing.
  Conversion checkParameter(const std::string& name, const std::string& value,
                            std::string& used) const;
  /// The name the administrator's messages give its component ("Kurvana0").
  void setOwnerName(const std::string& name);
  /// The bound parameter that `name` is most likely a typo of; "" when none is near.
  std::string likelyParameter(const std::string& name) const;
  /// One stderr line for each value in a set (hidden sets aside) whose name is no bound
  /// parameter but a typo away from one: "Kurvana0: configuration set 'default' has no
  /// parameter 'pDoubleInPortNun' (ignored); did you mean 'pDoubleInPortNum'?". The runtime
  /// calls it once the component has bound its parameters.
  void reportMisspeltParameters() const;
  /// The text of `name` in the active set ("" when missing).
  std::string getParameter(const std::string& name) const;

  // Configuration sets, as peers manage them.
  /// Name of the active set, "" when no set is active.
  std::string getActiveId() const;
  /// True when a set of that name exists (hidden sets such as __widget__ included).
  bool haveConfig(const std::string& config_id) const;
  /// Names of every set, in creation order.
  std::vector<std::string> getConfigurationSetNames() const;
  /// A copy of the set's values (name -> text); empty when the set does not exist.
  Properties getConfigurationSet(const std::string& config_id) const;
  /// Merge `values` (name -> text) into set `config_id`, creating the set if needed, and
  /// mark the configuration changed. No set is active afterwards until one is activated,
  /// as peers expect. False for an empty id or one with a '.'.
  bool setConfigurationSetValues(const std::string& config_id, const Properties& values);
  /// Add a new set; false when it exists already or the id is empty or has a '.'.
  bool addConfigurationSet(const std::string& config_id, const Properties& values);
  /// Remove a set; false when unknown, or when it is the active set.
  bool removeConfigurationSet(const std::string& config_id);
  /// Make `config_id` the active set and mark the configuration changed. False for an empty
  /// or unknown id, or one starting with '_' (hidden sets cannot be activated).
  bool activateConfigurationSet(const std::string& config_id);

 private:
  bool append(std::unique_ptr<ConfigBase> config);
  void applyLocked(const Properties* set);
  /// update() of one parameter, reporting a text that is not taken whole.
  void applyOne(ConfigBase& param, const std::string& text);
  /// The owner's name for messages ("(unnamed component)" before one is given).
  std::string ownerName() const;

  Properties& m_configsets;
  mutable std::recursive_mutex m_mutex;
  std::vector<std::unique_ptr<ConfigBase>> m_params;
  std::string m_ownerName;
  // Per parameter, the text reported last as not taken whole: a text stays in its set and is
  // applied again whenever another value changes, but is reported once.
  std::map<std::string, std::string> m_reported;
  std::string m_activeId;
  bool m_active = true;
  bool m_changed = false;
};

}  // namespace RTC
