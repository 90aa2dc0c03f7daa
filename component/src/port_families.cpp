// port_families.cpp: the data in ports of the viewer's families: adding, registering and
// removing them, their histories, their aliases, and writing their new samples.
#include <kurvana/component/port_families.h>

#include <kurvana/message.h>

static_assert(kurvana::viewer::kHistoryMaxBytes == SampleHistory::kDefaultMaxBytes,
              "the front end names the cap that the histories keep");

namespace {

// Marks around the port number of an alias.
const std::string kOpen = "[";
const std::string kClose = "]";

// The property node below port.dataport.NAME that a data port takes its properties from.
const char kPortNode[] = "tcp_any";

// Most data ports one family may have.
constexpr int kMaxPortsPerFamily = 1000;

// The elements of `sample` as `Value`s in `values` (emptied first).
template <class Value, class Sample>
void copyValues(const Sample& sample, std::vector<Value>& values) {
  values.clear();
  const std::size_t n = sample.data.length();
  values.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    values.push_back(static_cast<Value>(sample.data[static_cast<CORBA::ULong>(k)]));
}

// Gives `port` what `field` asks: a history that its recorder feeds, or none, when its gate
// listens for a pHistory text that waits (the samples it lets through start the next history).
template <class Port, class History>
void applyHistory(Port& port, std::unique_ptr<History>& slot, const HistoryField& field,
                  PendingHistory& pending, std::size_t g) {
  if (!slot) slot = std::make_unique<History>();
  if (field) {
    slot->recorder.setLimits(field->maxSamples, field->windowNs);
    slot->history.setRule(*field);
    if (!slot->listening) port.setSampleListener(&slot->recorder);
    slot->listening = true;
    slot->gated = false;
    return;
  }
  if (!slot->gate) {
    using Gate = typename std::decay_t<decltype(*slot->gate)>;
    slot->gate = std::make_unique<Gate>(pending, g, slot->recorder, slot->letThrough);
  }
  if (slot->listening || !slot->gated) {
    port.setSampleListener(slot->gate.get());
    slot->listening = false;
    slot->gated = true;
    slot->recorder.take(slot->arrivals);
    slot->arrivals.clear();
    slot->history.clear();
  }
}

// Appends to `h`'s history what its recorder handed over since the last cycle.
// @return true when something was appended
template <class Value, class History>
bool takeHistory(History& h, std::int32_t cols, std::vector<Value>& values) {
  h.recorder.take(h.arrivals);
  if (h.arrivals.empty()) return false;
  // Times count from the port's first sample, though the recorder may have dropped it.
  std::int64_t origin;
  if (!h.history.hasOrigin() && h.recorder.firstTime(origin)) h.history.setOrigin(origin);
  for (const auto& arrival : h.arrivals) {
    copyValues(arrival.sample, values);
    h.history.append(arrival.timeNs, values.data(), values.size(), cols);
  }
  return true;
}

// The values per line of the port at global index `g`. The tracking step keeps one entry per
// data port; 1 only guards a list that lacks one.
std::int32_t columnsOf(const std::vector<std::int32_t>& columns, std::size_t g) {
  return g < columns.size() ? columns[g] : 1;
}

}  // namespace

void DataPortFamilies::restartNumbering() {
  forEach([](auto& family) { family.ports.restartNumbering(); });
}

void DataPortFamilies::addPorts(std::size_t index, int count) {
  std::size_t k = 0;
  forEach([&](auto& family) {
    if (k++ != index) return;
    // Each port costs a registration, a buffer and a data file: a count that no host can
    // serve (the framework takes anything up to 2147483647) would hold the activation for ever.
    if (count > kMaxPortsPerFamily) {
      kurvana::writeLine(std::string("Invalid command: ") + family.names.countParameter);
      return;
    }
    for (int n = 0; n < count; ++n) family.ports.addPort();
  });
}

void DataPortFamilies::registerPorts(RTC::RTObject_impl& owner) {
  forEach([&](auto& family) {
    auto& set = family.ports;
    for (unsigned int i = 0; i < set.m_portNames.size(); ++i) {
      auto& inport = *set.m_inport.m_vect[i];
      // Before the registration, which tells the preconnector of the port.
      owner.setPortAlias(family.names.keyword + kOpen + std::to_string(i) + kClose, set.getName(i));
      owner.addInPort(set.getName(i), inport, kPortNode);
      // A sample that reached the buffer before this activation is not new to the cycle.
      inport.read();
    }
  });
}

void DataPortFamilies::removePorts(RTC::RTObject_impl& owner) {
  forEach([&](auto& family) {
    auto& set = family.ports;
    while (!set.m_portNames.empty()) {
      const unsigned int i = static_cast<unsigned int>(set.m_portNames.size() - 1);
      owner.deletePortByName(set.getName(i));
      set.deletePort(i);
    }
    family.histories.clear();
    family.newest.clear();
    family.pending.clear();
  });
  m_pending = 0;
}

void DataPortFamilies::unregisterPorts(RTC::RTObject_impl& owner) {
  forEachLastFirst([&](auto& family) {
    const auto& names = family.ports.m_portNames;
    for (std::size_t i = names.size(); i > 0; --i) {
      if (owner.getPort(names[i - 1]) != nullptr) owner.deletePortByName(names[i - 1].c_str());
    }
  });
}

void DataPortFamilies::detachHistories() {
  forEach([](auto& family) {
    auto& set = family.ports;
    for (std::size_t i = 0; i < set.m_portNames.size(); ++i)
      set.m_inport.m_vect[i]->setSampleListener(nullptr);
  });
}

std::size_t DataPortFamilies::size() const {
  std::size_t total = 0;
  forEach([&](const auto& family) { total += family.ports.m_portNames.size(); });
  return total;
}

bool DataPortFamilies::resolveAliases(Gnuplot& gnuplot, std::string& text) const {
  // A family's aliases count from 0 within it; its data files start after the earlier ones.
  std::uint32_t first = 0;
  bool resolved = true;
  forEach([&](const auto& family) {
    const auto count = static_cast<std::uint32_t>(family.ports.m_portNames.size());
    if (convert_alias_to_filename(gnuplot, text, family.names.keyword, kOpen, kClose, first,
                                  count) != 0)
      resolved = false;
    first += count;
  });
  return resolved;
}

void PendingHistory::watch(RTC::ConfigAdmin* admin) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_admin = admin;
}

void PendingHistory::setApplied(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_applied = text;
}

bool PendingHistory::ruleFor(std::size_t g, HistoryRule& rule) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_admin == nullptr || !m_admin->isChanged()) return false;
  const std::string text = m_admin->getParameter(kurvana::viewer::kHistory);
  if (text == m_applied) return false;
  if (text != m_parsedText) {
    m_parsedText = text;
    m_parsed = parse_history(text).value_or(std::vector<HistoryField>{});
  }
  if (g >= m_parsed.size() || !m_parsed[g]) return false;
  rule = *m_parsed[g];
  return true;
}

void DataPortFamilies::applyHistories(const std::vector<HistoryField>& fields) {
  std::size_t g = 0;
  forEach([&](auto& family) {
    auto& set = family.ports;
    family.histories.resize(set.m_portNames.size());
    for (std::size_t i = 0; i < set.m_portNames.size(); ++i, ++g) {
      const HistoryField none;
      applyHistory(*set.m_inport.m_vect[i], family.histories[i],
                   g < fields.size() ? fields[g] : none, m_pendingHistory, g);
    }
  });
}

bool DataPortFamilies::takeNewSamples(const std::vector<std::int32_t>& columns) {
  bool taken = false;
  std::size_t first = 0;
  forEach([&](auto& family) {
    using Value = typename std::decay_t<decltype(family)>::Value;
    auto& set = family.ports;
    const std::size_t count = set.m_portNames.size();
    family.newest.resize(count);
    family.pending.resize(count, 0);
    std::vector<Value> values;
    for (std::size_t i = 0; i < count; ++i) {
      auto* h = i < family.histories.size() ? family.histories[i].get() : nullptr;
      bool took = false;
      if (h != nullptr && h->listening) {
        // A history lays out each sample once, as it arrives, with the columns of that cycle.
        took = takeHistory(*h, columnsOf(columns, first + i), values);
      } else {
        // What a gate let through for a text that then did not give this port a history.
        if (h != nullptr && h->letThrough.exchange(false, std::memory_order_acq_rel))
          h->recorder.take(h->arrivals);
        if (set.m_inport.m_vect[i]->isNew()) {
          set.m_inport.m_vect[i]->read();
          copyValues(*set.m_data.m_vect[i], family.newest[i]);
          took = true;
        }
      }
      if (!took) continue;
      taken = true;
      if (family.pending[i] == 0) ++m_pending;
      family.pending[i] = 1;
    }
    first += count;
  });
  return taken;
}

bool DataPortFamilies::writePending(Gnuplot& gnuplot, const std::vector<std::int32_t>& columns,
                                    bool staged) {
  bool written = false;
  std::size_t first = 0;
  forEach([&](auto& family) {
    const std::size_t count = family.pending.size();
    for (std::size_t i = 0; i < count && m_pending != 0; ++i) {
      if (family.pending[i] == 0) continue;
      family.pending[i] = 0;
      --m_pending;
      const auto g = static_cast<std::uint32_t>(first + i);
      auto* h = i < family.histories.size() ? family.histories[i].get() : nullptr;
      const std::int32_t cols = columnsOf(columns, first + i);
      int result;
      if (h != nullptr && h->listening) {
        result = staged ? gnuplot.stageData(g, h->history) : gnuplot.setData(g, h->history);
      } else {
        result = staged ? gnuplot.stageData(g, family.newest[i], cols)
                        : gnuplot.setData(g, family.newest[i], cols);
      }
      if (result == 0) written = true;
    }
    first += family.ports.m_portNames.size();
  });
  return written;
}
