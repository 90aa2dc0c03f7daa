// fuzz_peer_profile.cpp: what the bridge does with name/value lists that peers send: the
// properties of a connector profile (read as a property tree, then as a connection request)
// and the configuration sets a peer writes and activates.
//
// Input: text in up to three sections separated by lines "--":
//   1. the connector profile's properties, one entry a line;
//   2. a configuration set: its id on the first line, then its entries;
//   3. the id of the set to activate.
// An entry is NAME=TEXT (a text value), NAME#DIGITS (a long), NAME%NUMBER (a double) or
// NAME!0|1 (a boolean); a line without one of these marks is a text entry with an empty
// value. A name or a value "*N:TEXT" stands for TEXT repeated N times (N up to 200000), so
// that long and deep names are within reach.
//
// Checked:
// - toProperties: every text entry is found under its name (dots collapse as in every key)
//   with the value of the last text entry of that name, unless the name has more parts than
//   the bridge keeps; no key of the tree is deeper than that; other entries make no key.
// - readConnectorRequest depends only on that tree: the same request again from the tree
//   written back into a list; a refusal says why, with BAD_PARAMETER or UNSUPPORTED.
// - A configuration set written by a peer holds what the peer sent; a refusal is for an
//   empty id (InvalidParameter) or one with a dot; an activation that succeeds makes that
//   set active, and the next update brings its values into the bound variables, converted
//   as the bindings convert them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BridgeInternal.h"
#include "fuzz_orb.h"
#include "fuzz_support.h"

namespace {

namespace W = ::Wire;
using RTC::Properties;

constexpr std::size_t kMaxRepeat = 200000;

// "*N:TEXT" expanded; anything else as it is.
std::string expand(const std::string& text) {
  if (text.size() < 3 || text[0] != '*') return text;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 1) return text;
  std::size_t n = 0;
  for (std::size_t i = 1; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return text;
    n = std::min(kMaxRepeat, n * 10 + static_cast<std::size_t>(text[i] - '0'));
  }
  const std::string unit = text.substr(colon + 1);
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + separator.size();
  }
}

// The non-empty dot-separated parts of a key.
std::vector<std::string> parts(const std::string& key) {
  std::vector<std::string> out;
  for (const std::string& p : split(key, "."))
    if (!p.empty()) out.push_back(p);
  return out;
}

std::string normal(const std::string& key) {
  std::string out;
  for (const std::string& p : parts(key)) out += (out.empty() ? "" : ".") + p;
  return out;
}

struct Entry {
  std::string name;
  bool text = false;
  std::string value;  // for text entries
};

std::vector<Entry> entries(const std::vector<std::string>& lines, std::size_t first,
                           W::SDOPackage::NVList& nv) {
  std::vector<Entry> out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t mark = line.find_first_of("=#%!");
    Entry e;
    e.name = expand(line.substr(0, mark));
    const char kind = mark == std::string::npos ? '=' : line[mark];
    const std::string value = mark == std::string::npos ? "" : expand(line.substr(mark + 1));
    const CORBA::ULong n = nv.length();
    nv.length(n + 1);
    nv[n].name = CORBA::string_dup(e.name.c_str());
    e.name = static_cast<const char*>(nv[n].name);  // a NUL ends a name on the wire too
    switch (kind) {
      case '=':
        nv[n].value <<= value.c_str();
        e.text = true;
        e.value = value.substr(0, value.find('\0'));
        break;
      case '#':
        nv[n].value <<= static_cast<CORBA::Long>(fuzz_support::parseCount(value, 0));
        break;
      case '%':
        nv[n].value <<= static_cast<CORBA::Double>(fuzz_support::parseCount(value, 0)) / 8.0;
        break;
      default:
        nv[n].value <<= CORBA::Any::from_boolean(value == "1");
        break;
    }
    out.push_back(e);
  }
  return out;
}

// The last text value of each name the bridge keeps, by normalised name.
std::map<std::string, std::string> lastTexts(const std::vector<Entry>& list) {
  std::map<std::string, std::string> out;
  for (const Entry& e : list) {
    if (!e.text || parts(e.name).size() > RTC::corba::kMaxNameParts) continue;
    out[normal(e.name)] = e.value;
  }
  return out;
}

void checkTree(const Properties& tree, const std::vector<Entry>& list) {
  for (const auto& kv : lastTexts(list)) {
    if (kv.first.empty()) continue;  // the root's own value: no key
    FUZZ_CHECK(tree.getProperty(kv.first) == kv.second, "lost or changed: " + kv.first);
  }
  for (const std::string& key : tree.propertyNames()) {
    FUZZ_CHECK(parts(key).size() <= RTC::corba::kMaxNameParts, "too deep a key was kept");
    bool named = false;
    for (const Entry& e : list) named = named || (e.text && normal(e.name) == key);
    FUZZ_CHECK(named, "a key no text entry named: " + key);
  }
}

void checkConnector(const std::vector<std::string>& lines) {
  W::SDOPackage::NVList nv;
  const std::vector<Entry> list = entries(lines, 0, nv);
  const Properties tree = RTC::corba::toProperties(nv);
  checkTree(tree, list);
  const RTC::corba::ConnectorRequest r = RTC::corba::readConnectorRequest(tree);
  if (r.refusal == W::RTC::RTC_OK) {
    FUZZ_CHECK(r.why.empty(), "accepted with a reason");
  } else {
    FUZZ_CHECK(r.refusal == W::RTC::BAD_PARAMETER || r.refusal == W::RTC::UNSUPPORTED,
               "refusal code");
    FUZZ_CHECK(!r.why.empty(), "a refusal without a reason");
  }
  const RTC::corba::ConnectorRequest again =
      RTC::corba::readConnectorRequest(RTC::corba::toProperties(RTC::corba::toNVList(tree)));
  FUZZ_CHECK(again.refusal == r.refusal && again.why == r.why && again.order == r.order &&
                 again.dataType == r.dataType && again.allowDuplicates == r.allowDuplicates,
             "the request changed when read back from its own property tree");
}

void checkConfiguration(const std::vector<std::string>& set, const std::string& activate) {
  Properties root;
  Properties& conf = root.getNode("conf");
  RTC::ConfigAdmin admin(conf);
  std::string separatePos, command;
  int ports = 0;
  admin.bindParameter("gpSeparatePos", separatePos, "1");
  admin.bindParameter("gpPeriodicExecCommand", command, "*");
  admin.bindParameter("pDoubleInPortNum", ports, "0");

  W::SDOPackage::ConfigurationSet cs;
  const std::string id = set.empty() ? "" : expand(set[0]);
  cs.id = CORBA::string_dup(id.c_str());
  cs.description = CORBA::string_dup("");
  const std::vector<Entry> list = entries(set, 1, cs.configuration_data);
  const std::string sentId = static_cast<const char*>(cs.id);
  bool written = false;
  try {
    written = RTC::corba::setConfigurationSetFromPeer(admin, cs);
    if (!written) FUZZ_CHECK(sentId.find('.') != std::string::npos, "set refused: " + sentId);
  } catch (const W::SDOPackage::InvalidParameter&) {
    FUZZ_CHECK(sentId.empty(), "InvalidParameter for set " + sentId);
  }
  if (written) {
    const Properties values = admin.getConfigurationSet(sentId);
    for (const auto& kv : lastTexts(list)) {
      if (kv.first.empty()) continue;
      FUZZ_CHECK(values.getProperty(kv.first) == kv.second, "set lost " + kv.first);
    }
  }

  const std::string act = expand(activate);
  const std::string actId = act.substr(0, act.find('\0'));
  try {
    FUZZ_CHECK(RTC::corba::activateConfigurationSetForPeer(admin, actId.c_str()), "false");
    FUZZ_CHECK(admin.getActiveId() == actId, "activated, but not active: " + actId);
  } catch (const W::SDOPackage::InvalidParameter&) {
    FUZZ_CHECK(actId.empty() || actId[0] == '_' || !admin.haveConfig(actId),
               "InvalidParameter for set " + actId);
    return;
  }
  admin.update();
  const Properties active = admin.getConfigurationSet(actId);
  const auto expectText = [&](const char* name, const std::string& variable, const char* def) {
    std::string want = def;
    if (active.hasKey(name) && !RTC::stringTo(want, active.getProperty(name).c_str())) want = def;
    if (active.hasKey(name)) FUZZ_CHECK(variable == want, std::string(name) + " not applied");
  };
  expectText("gpSeparatePos", separatePos, "1");
  expectText("gpPeriodicExecCommand", command, "*");
  if (active.hasKey("pDoubleInPortNum")) {
    int want = 0;
    if (!RTC::stringTo(want, active.getProperty("pDoubleInPortNum").c_str())) want = 0;
    FUZZ_CHECK(ports == want, "pDoubleInPortNum not applied");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::initOrb("fuzz_peer_profile");  // for the Any values of the lists
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> sections = split(input, "\n--\n");
  sections.resize(3);
  std::vector<std::string> connector = split(sections[0], "\n");
  checkConnector(connector);
  checkConfiguration(sections[1].empty() ? std::vector<std::string>() : split(sections[1], "\n"),
                     sections[2]);
  return 0;
}
