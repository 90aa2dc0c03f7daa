// The TimedShortSeq containers both port test programs work on, and the held std::cerr they
// read messages from.
#pragma once

#include <kurvana/ports/dynamic_inport.h>

#include <rtm/BasicDataType.h>
#include <rtm/RingBuffer.h>

#include <kurvana/test/stderr_capture.h>

namespace ports_test {

using kurvana::test::StderrCapture;
// std::cerr is held (in a buffer that never allocates) until the code flushes, so that flushed()
// shows every message was flushed.
constexpr auto kHeld = StderrCapture::Cerr::HoldUntilFlush;

using ShortValues = PortDataVect<RTC::TimedShortSeq, RTC::RingBuffer>;
using ShortPorts = InPortVect<RTC::TimedShortSeq, RTC::RingBuffer>;
using ShortSet = DynamicInPort<RTC::TimedShortSeq, RTC::RingBuffer>;

}  // namespace ports_test
