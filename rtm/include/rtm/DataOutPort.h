// The registered face of an output port.
#pragma once

#include <rtm/OutPort.h>
#include <rtm/PortBase.h>

namespace RTC {

/// Registered output data port; each connection becomes a consumer of the typed OutPort.
class DataOutPort : public DataPortBase {
 public:
  /// @param outport the typed port; must outlive this object
  template <class DataType, template <class> class Buffer>
  DataOutPort(const char* name, OutPort<DataType, Buffer>& outport, Properties& prop)
      : DataPortBase(name, "DataOutPort", DataTypeName<DataType>::name(),
                     DataTypeName<DataType>::id(), prop, "flush,new,periodic"),
        m_outport(&outport) {}
  ~DataOutPort() override { disconnect_all(); }

  OutPortBase& outport() { return *m_outport; }

 private:
  OutPortBase* m_outport;
};

}  // namespace RTC
