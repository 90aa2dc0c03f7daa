// The registered face of an input port: what connections attach to.
#pragma once

#include <rtm/InPort.h>
#include <rtm/PortBase.h>

namespace RTC {

/// Registered input data port. It refers to the typed InPort, which delivers into the
/// component's bound value; connections put samples into that port's buffer.
class DataInPort : public DataPortBase {
 public:
  /// @param inport the typed port; must outlive this object
  /// @param prop   the port's node in the component properties (port.dataport.NAME...);
  ///               its keys are copied into this port's properties
  template <class DataType, template <class> class Buffer>
  DataInPort(const char* name, InPort<DataType, Buffer>& inport, Properties& prop)
      : DataPortBase(name, "DataInPort", DataTypeName<DataType>::name(),
                     DataTypeName<DataType>::id(), prop, "Any"),
        m_receiver(&inport) {}
  ~DataInPort() override { disconnect_all(); }

  /// Where connections deliver samples.
  DataReceiverBase& receiver() { return *m_receiver; }

 private:
  DataReceiverBase* m_receiver;
};

}  // namespace RTC
