// Saving a running system as rtlink command lines, and restoring it from them: save and
// restore.
#include <algorithm>
#include <fstream>
#include <iostream>

#include <kurvana/message.h>

#include <rtm/corba/Wire.h>

#include "rtlink.h"

namespace rtlink {

namespace {

// `text` as one word that restore reads back (and a POSIX shell too): as it is when it holds
// nothing special, else in single quotes, a quote inside written '\''.
std::string quoteWord(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\n'\"\\#$`;&|<>()*?[]{}~") == std::string::npos)
    return text;
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The words of one saved line: blanks separate them; single quotes keep what they enclose as
// it is, and a backslash outside them keeps the next character.
Status splitWords(const std::string& line, std::vector<std::string>& words) {
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) return fail("a quote is not closed");
      word += line.substr(i + 1, close - i - 1);
      i = close;
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 == line.size()) return fail("a backslash ends the line");
      word += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return Status();
}

// A port's name without its owner's instance name ("Kurvana0.DoubleSeqData0": DoubleSeqData0).
std::string shortPortName(Wire::RTC::PortService_ptr port) {
  Wire::RTC::PortProfile_var pp = port->get_port_profile();
  std::string name = static_cast<const char*>(pp->name);
  const std::size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Connector properties worth asking for again: what was requested and agreed, without the
// object references of this one connection.
bool savedProperty(const std::string& key) {
  return key.compare(0, 9, "dataport.") == 0 && key.compare(0, 19, "dataport.corba_cdr.") != 0;
}

// A component being saved, with its ports.
struct Saved {
  std::string path;
  Wire::RTC::RTObject_var rtc;
  std::vector<std::pair<Wire::RTC::PortService_var, std::string>> ports;  // reference, PATH:port
};

Status collectComponents(Orb& orb, const Args& paths, std::vector<Saved>& comps) {
  for (const std::string& path : paths) {
    Saved c;
    c.path = path;
    Path p;
    RTLINK_TRY(parsePath(path, false, p));
    RTLINK_TRY(resolveComponent(orb, p, c.rtc));
    Wire::RTC::PortServiceList_var ports = c.rtc->get_ports();
    for (CORBA::ULong i = 0; i < ports->length(); ++i)
      c.ports.emplace_back(Wire::RTC::PortService::_duplicate(ports[i].in()),
                           path + ":" + shortPortName(ports[i].in()));
    comps.push_back(std::move(c));
  }
  return Status();
}

// The PATH:port of a port of the saved components; "" for any other.
std::string pathOf(const std::vector<Saved>& comps, CORBA::Object_ptr port) {
  for (const Saved& c : comps)
    for (const auto& p : c.ports)
      if (RTC::corba::sameObject(p.first.in(), port)) return p.second;
  return "";
}

// conf set lines for every value of the visible sets, and a conf act line for the active one.
void printConfiguration(const Saved& c) {
  Wire::SDOPackage::Configuration_var conf = c.rtc->get_configuration();
  Wire::SDOPackage::ConfigurationSetList_var sets = conf->get_configuration_sets();
  for (CORBA::ULong i = 0; i < sets->length(); ++i) {
    const std::string id = static_cast<const char*>(sets[i].id);
    if (id.compare(0, 1, "_") == 0) continue;  // hidden sets describe; they are not set
    const Wire::SDOPackage::NVList& data = sets[i].configuration_data;
    for (CORBA::ULong j = 0; j < data.length(); ++j) {
      const char* value = nullptr;
      if (!(data[j].value >>= value)) continue;
      std::cout << "conf " << quoteWord(c.path) << " set -s " << quoteWord(id) << " "
                << quoteWord(static_cast<const char*>(data[j].name)) << " "
                << quoteWord(value ? value : "") << std::endl;
    }
  }
  try {
    Wire::SDOPackage::ConfigurationSet_var active = conf->get_active_configuration_set();
    std::cout << "conf " << quoteWord(c.path) << " act "
              << quoteWord(static_cast<const char*>(active->id)) << std::endl;
  } catch (const Wire::SDOPackage::NotAvailable&) {
    // No set is active: none is activated on restore either.
  }
}

// One connect line for a connector between two saved ports, a comment line for another.
void printConnector(const std::vector<Saved>& comps, const Wire::RTC::ConnectorProfile& cp) {
  const std::string id = static_cast<const char*>(cp.connector_id);
  std::string ends;
  bool outside = false;
  for (CORBA::ULong k = 0; k < cp.ports.length(); ++k) {
    const std::string end = pathOf(comps, cp.ports[k].in());
    outside = outside || end.empty();
    ends += " " + quoteWord(end);
  }
  if (outside || cp.ports.length() != 2) {
    std::cout << "# connector " << static_cast<const char*>(cp.name) << " (" << id
              << ") left out: not between two ports of the components saved" << std::endl;
    return;
  }
  std::cout << "connect -i " << quoteWord(id) << " -n "
            << quoteWord(static_cast<const char*>(cp.name));
  for (CORBA::ULong k = 0; k < cp.properties.length(); ++k) {
    const std::string key = static_cast<const char*>(cp.properties[k].name);
    const char* value = nullptr;
    if (!savedProperty(key) || !(cp.properties[k].value >>= value)) continue;
    std::cout << " -p " << quoteWord(key + "=" + (value ? value : ""));
  }
  std::cout << ends << std::endl;
}

// Every connector of the saved ports, once each.
void printConnections(const std::vector<Saved>& comps) {
  std::vector<std::string> seen;
  for (const Saved& c : comps) {
    for (const auto& port : c.ports) {
      Wire::RTC::ConnectorProfileList_var cps = port.first->get_connector_profiles();
      for (CORBA::ULong i = 0; i < cps->length(); ++i) {
        const std::string id = static_cast<const char*>(cps[i].connector_id);
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        printConnector(comps, cps[i]);
      }
    }
  }
}

// One saved line run again; comments and blank lines do nothing.
Status restoreLine(Orb& orb, const std::string& line) {
  std::vector<std::string> words;
  RTLINK_TRY(splitWords(line, words));
  if (words.empty() || words[0].compare(0, 1, "#") == 0) return Status();
  const std::string what = words[0];
  words.erase(words.begin());
  if (what == "conf") return cmdConf(orb, words);
  if (what != "connect") return fail("only conf and connect lines are restored, not " + what);
  bool connected = false;
  RTLINK_TRY(alreadyConnected(orb, words, connected));
  return connected ? Status() : cmdConnect(orb, words);
}

}  // namespace

// Prints, as rtlink command lines, the configuration sets of the components at `args` and the
// connections among their ports: what restore needs to rebuild the system.
Status cmdSave(Orb& orb, const Args& args) {
  if (args.empty()) return fail("save needs one PATH or more");
  std::vector<Saved> comps;
  RTLINK_TRY(collectComponents(orb, args, comps));
  std::cout << "# rtlink system of " << comps.size()
            << " component(s); rebuild it with: rtlink restore FILE" << std::endl;
  for (const Saved& c : comps) printConfiguration(c);
  printConnections(comps);
  return Status();
}

// Runs the conf and connect lines that save printed. A connection whose id the first port
// lists already is left as it is, so restoring twice changes nothing. A line that fails is
// reported (one line, with its number) and the rest go on; 1 when any failed.
Status cmdRestore(Orb& orb, const Args& args) {
  if (args.size() != 1) return fail("restore needs one FILE (- for the standard input)");
  std::ifstream file;
  if (args[0] != "-") {
    file.open(args[0]);
    if (!file) return fail("cannot read " + args[0]);
  }
  std::istream& in = args[0] == "-" ? std::cin : file;
  int failures = 0;
  unsigned long number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string why;
    try {
      why = restoreLine(orb, line).what();
    } catch (const CORBA::Exception& e) {
      why = e._name();
    }
    if (why.empty()) continue;
    kurvana::Line() << "rtlink restore: line " << number << ": " << why;
    ++failures;
  }
  return Status::exitCode(failures ? 1 : 0);
}

}  // namespace rtlink
