// dynamic_inport.h: growable, numbered sets of same-typed input ports, each bound to its own value.
//
// Three class templates over a data type and the runtime's buffer template:
// - PortDataVect: owns the data values the ports deliver into;
// - InPortVect: owns the input ports;
// - DynamicInPort: a port set that keeps one of each, plus the port names, in step.
//
// Ownership: the containers hold plain owning pointers to separately allocated objects, so a value
// keeps its address while the vector grows or other elements are removed; a port refers to its
// bound value for its whole life. Both containers add and remove elements through the same
// helpers in `detail`, which delete objects in one function; the last element goes first on
// destruction.
//
// Errors: operations return 0 for success and a small positive status otherwise, after writing one
// line on std::cerr. Only allocation failures are caught, and each add is rolled back completely.
//
// Threads: no locks. The owner adds, removes and reads ports from one thread at a time; transports
// only put() samples into a port's buffer, which never touches the containers.
#pragma once

#include <kurvana/noncopyable.h>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <rtm/InPort.h>
#include <rtm/RingBuffer.h>

namespace detail {

// The element handling both containers share: each element is one heap object, owned through a
// plain pointer in a vector, and deleted in destroy() alone.

template <class T>
void destroy(T* object) {
  delete object;
}

// Adds the object that `make` allocates at the end of `owners`, which then owns it. On
// std::bad_alloc, from `make` or from growing the vector, writes `message` and returns 1 with
// nothing added and nothing left allocated; returns 0 otherwise.
template <class T, class Make>
int addOwned(std::vector<T*>& owners, Make make, const char* message) {
  T* object = nullptr;
  try {
    object = make();
  } catch (const std::bad_alloc&) {
    std::cerr << message << std::endl;
    return 1;
  }
  try {
    owners.push_back(object);
  } catch (const std::bad_alloc&) {
    destroy(object);
    std::cerr << message << std::endl;
    return 1;
  }
  return 0;
}

// Destroys the object at `index` (a null slot is just removed) and erases its slot; later
// objects move down one. Writes `message` and returns 1, changing nothing, when `index` is out
// of range; returns 0 otherwise.
template <class T>
int deleteOwned(std::vector<T*>& owners, unsigned int index, const char* message) {
  if (index >= owners.size()) {
    std::cerr << message << std::endl;
    return 1;
  }
  T* object = owners[index];
  owners[index] = nullptr;  // no dangling pointer is left behind, whatever happens next
  destroy(object);
  owners.erase(owners.begin() + index);
  return 0;
}

}  // namespace detail

/// The data values of a port set, one heap object each, addressed by index.
///
/// `Buffer` is not used here; it is carried so that both containers of a port set take the same
/// template arguments. Never copied or moved: the ports refer to these values by address.
template <class DataType, template <class> class Buffer>
class PortDataVect : private kurvana::NonCopyable {
 public:
  PortDataVect() = default;
  /// Destroys every value, the last first.
  ~PortDataVect() {
    while (!m_vect.empty()) {
      if (deleteData(static_cast<unsigned int>(m_vect.size() - 1)) != 0) {
        std::cerr << "Error in PortDataVect::~PortDataVect()" << std::endl;
        break;  // cannot happen; stop rather than retry the same removal forever
      }
    }
  }

  /// Appends one default-constructed value (an empty sequence).
  /// @return 0 added; 1 out of memory ("Error in PortDataVect::addData(): BAD ALLOC Exception"),
  ///         nothing added.
  int addData() {
    return detail::addOwned(
        m_vect, [] { return new DataType(); },
        "Error in PortDataVect::addData(): BAD ALLOC Exception");
  }

  /// Destroys the value at `index` (a null slot is just removed); later values move down one.
  /// @return 0 removed; 1 `index` out of range ("Error in PortDataVect::deleteData(): Invalid
  ///         argument"), nothing changed.
  int deleteData(unsigned int index) {
    return detail::deleteOwned(m_vect, index,
                               "Error in PortDataVect::deleteData(): Invalid argument");
  }

  /// Owning pointers, by index. Read freely; change only through the operations above.
  std::vector<DataType*> m_vect;
};

/// The input ports of a port set, one heap object each, addressed by index.
///
/// Never copied or moved: the framework registration refers to the ports by address.
template <class DataType, template <class> class Buffer>
class InPortVect : private kurvana::NonCopyable {
 public:
  using Port = RTC::InPort<DataType, Buffer>;

  InPortVect() = default;
  /// Destroys every port, the last first. Their bound values are not touched.
  ~InPortVect() {
    while (!m_vect.empty()) {
      if (deleteInPort(static_cast<unsigned int>(m_vect.size() - 1)) != 0) {
        std::cerr << "Error in InPortVect::~InPortVect()" << std::endl;
        break;  // cannot happen; stop rather than retry the same removal forever
      }
    }
  }

  /// Appends one port named with a copy of `name`, bound to `value`, over a 64-slot buffer,
  /// with non-blocking reads and writes, zero time-outs and no callbacks.
  /// `value` must stay alive at the same address for as long as the port exists.
  /// @return 0 added; 1 out of memory ("Error in InPortVect::addInPort(): BAD ALLOC Exception"),
  ///         nothing added and nothing left allocated.
  int addInPort(const char* name, DataType& value) {
    // A throwing constructor frees the object and whatever members it had built.
    return detail::addOwned(
        m_vect, [&] { return new Port(name, value, 64, false, false, 0, 0); },
        "Error in InPortVect::addInPort(): BAD ALLOC Exception");
  }

  /// Destroys the port at `index` (a null slot is just removed); later ports move down one.
  /// @return 0 removed; 1 `index` out of range ("Error in InPortVect::deleteInPort(): Invalid
  ///         argument"), nothing changed.
  int deleteInPort(unsigned int index) {
    return detail::deleteOwned(m_vect, index,
                               "Error in InPortVect::deleteInPort(): Invalid argument");
  }

  /// Owning pointers, by index. Read freely; change only through the operations above.
  std::vector<Port*> m_vect;
};

/// A growable set of input ports of one data type, each with its own bound value and name.
///
/// Port i is `m_inport.m_vect[i]`, bound to `*m_data.m_vect[i]` and named `m_portNames[i]`; the
/// three vectors always have the same size, on failure paths too. Names are the base name followed
/// by a counter that grows with every port added ("ShortSeqData0", "ShortSeqData1", ...), so a
/// set never gives two of its ports the same name; an empty set may restart the count at 0 (for
/// names that stay the same from one activation to the next). Never copied or moved.
template <class DataType, template <class> class Buffer>
class DynamicInPort : private kurvana::NonCopyable {
 public:
  /// An empty set whose ports will be named `baseName` + number.
  explicit DynamicInPort(const char* baseName) : m_count(0), m_baseName(baseName) {}

  /// Removes every port, the last first.
  ~DynamicInPort() {
    while (!m_portNames.empty()) {
      if (deletePort(static_cast<unsigned int>(m_portNames.size() - 1)) != 0) {
        std::cerr << "Error in DynamicInPort::~DynamicInPort()" << std::endl;
        break;  // the vectors are out of step; the members release what is left
      }
    }
  }

  /// Adds one port, its value and its name at the end; the new port is the one at the last index.
  /// @return 0 added (and `m_count` incremented);
  ///         1 out of memory for the name ("Error in DynamicInPort<DataType, Buffer>::addPort():
  ///           BAD ALLOC Exception");
  ///         2 adding the value failed (PortDataVect::addData() wrote why);
  ///         3 adding the port failed (InPortVect::addInPort() wrote why).
  ///         On every failure the set and `m_count` are exactly as before.
  int addPort() {
    try {
      m_portNames.push_back(makeName());
    } catch (const std::bad_alloc&) {
      std::cerr << "Error in DynamicInPort<DataType, Buffer>::addPort(): BAD ALLOC Exception"
                << std::endl;
      return 1;
    }
    if (m_data.addData() != 0) {
      m_portNames.pop_back();
      return 2;
    }
    if (m_inport.addInPort(m_portNames.back().c_str(), *m_data.m_vect.back()) != 0) {
      m_portNames.pop_back();
      if (!m_data.m_vect.empty()) {
        m_data.deleteData(static_cast<unsigned int>(m_data.m_vect.size() - 1));
      }
      return 3;
    }
    ++m_count;
    return 0;
  }

  /// Removes the port at `index` with its value and name; later ports move down one index and
  /// keep their names. `m_count` is not changed.
  /// @return 0 removed; 1 `index` out of range ("Error in DynamicInPort::deletePort(): Invalid
  ///         argument", nothing changed) or a removal failed.
  int deletePort(unsigned int index) {
    if (index >= m_portNames.size()) {
      std::cerr << "Error in DynamicInPort::deletePort(): Invalid argument" << std::endl;
      return 1;
    }
    // The value goes first: destroying a port does not read its bound value.
    if (m_data.deleteData(index) != 0) {
      return 1;
    }
    if (m_inport.deleteInPort(index) != 0) {
      return 1;
    }
    m_portNames.erase(m_portNames.begin() + index);
    return 0;
  }

  /// Numbers the next port 0 again, as in a new set, so that every filling of the set names
  /// its ports alike. Only an empty set restarts: the names of the ports in a set stay distinct.
  /// @return 0 restarted; 1 the set still holds ports (nothing changed, no message).
  int restartNumbering() {
    if (!m_portNames.empty()) {
      return 1;
    }
    m_count = 0;
    return 0;
  }

  /// The name of the port at `index`, or a null pointer if there is none (no message).
  /// Valid until the next addPort() or deletePort() on this set; callers copy it.
  const char* getName(unsigned int index) const {
    if (index >= m_portNames.size()) {
      return nullptr;
    }
    return m_portNames[index].c_str();
  }

  // Public for the owner, which reads the ports, values and names by index. Change them only
  // through the operations above.

  /// Successful addPort() calls since construction or the last restartNumbering(): the number
  /// of the next port. Decreased by nothing else.
  std::uint32_t m_count;
  /// The prefix of every port name.
  std::string m_baseName;
  /// Name of the port at each index; its size is the number of ports.
  std::vector<std::string> m_portNames;
  /// Value bound to the port at each index.
  PortDataVect<DataType, Buffer> m_data;
  /// Input port at each index.
  InPortVect<DataType, Buffer> m_inport;

 private:
  // m_baseName followed by m_count in decimal, in a buffer sized by its digit count.
  // Throws std::bad_alloc only.
  std::string makeName() const {
    std::size_t digits = 1;
    for (std::uint32_t rest = m_count; rest >= 10; rest /= 10) {
      ++digits;
    }
    const std::size_t size = m_baseName.size() + digits + 1;
    std::unique_ptr<char[]> buffer(new char[size]);
    // The counter is unsigned: "%u" keeps the text within the digits counted above for every
    // value, where "%d" would add a sign from 2^31 on.
    std::snprintf(buffer.get(), size, "%s%u", m_baseName.c_str(), static_cast<unsigned>(m_count));
    return std::string(buffer.get());
  }
};
