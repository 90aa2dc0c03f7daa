// The registered face of an output port.
#pragma once

#include <rtm/OutPort.h>
#include <rtm/PortBase.h>

namespace RTC {

/// Registered output data port; each connection becomes a consumer of the typed OutPort.
class DataOutPort : public PortBase {
 public:
  /// @param outport the typed port; must outlive this object
  template <class DataType, template <class> class Buffer>
  DataOutPort(const char* name, OutPort<DataType, Buffer>& outport, Properties& prop)
      : PortBase(name, "DataOutPort"),
        m_outport(&outport),
        m_typeName(DataTypeName<DataType>::name()) {
    m_properties << prop;
    m_properties.setProperty("port.port_type", "DataOutPort");
    m_properties.setProperty("dataport.data_type", DataTypeName<DataType>::id());
    m_properties.setProperty("dataport.dataflow_type", "push");
    m_properties.setProperty("dataport.interface_type", "corba_cdr");
    m_properties.setProperty("dataport.subscription_type", "flush,new,periodic");
  }
  ~DataOutPort() override { disconnect_all(); }

  const char* getDataTypeName() const override { return m_typeName; }
  OutPortBase& outport() { return *m_outport; }

 private:
  OutPortBase* m_outport;
  const char* m_typeName;
};

}  // namespace RTC
