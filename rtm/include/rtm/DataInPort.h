// The registered face of an input port: what connections attach to.
#pragma once

#include <rtm/InPort.h>
#include <rtm/PortBase.h>

namespace RTC {

/// Registered input data port. It refers to the typed InPort, which delivers into the
/// component's bound value; connections put samples into that port's buffer.
class DataInPort : public PortBase {
 public:
  /// @param inport the typed port; must outlive this object
  /// @param prop   the port's node in the component properties (port.dataport.NAME...);
  ///               its keys are copied into this port's properties
  template <class DataType, template <class> class Buffer>
  DataInPort(const char* name, InPort<DataType, Buffer>& inport, Properties& prop)
      : PortBase(name, "DataInPort"),
        m_receiver(&inport),
        m_typeName(DataTypeName<DataType>::name()) {
    m_properties << prop;
    m_properties.setProperty("port.port_type", "DataInPort");
    m_properties.setProperty("dataport.data_type", DataTypeName<DataType>::id());
    m_properties.setProperty("dataport.dataflow_type", "push");
    m_properties.setProperty("dataport.interface_type", "corba_cdr");
    m_properties.setProperty("dataport.subscription_type", "Any");
  }
  ~DataInPort() override { disconnect_all(); }

  const char* getDataTypeName() const override { return m_typeName; }
  /// Where connections deliver samples.
  DataReceiverBase& receiver() { return *m_receiver; }

 private:
  DataReceiverBase* m_receiver;
  const char* m_typeName;
};

}  // namespace RTC
